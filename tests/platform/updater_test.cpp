// The updater's pieces: versions, the manifest, minisign signatures made here with the
// minisign program, archive entry names, copy classification, the staged install and the
// feed exchange against a loopback server.
#include "platform/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/fixture_server.h"

namespace fs = std::filesystem;
using namespace tamsel::platform::updater;

namespace {

// A file that cannot be opened reads as an empty string, so its absence shows only in the caller's
// comparison.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// Parent folders are made first, so a nested name such as lib/libx.so can go straight into an
// empty folder. An existing file is overwritten.
void spit(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
std::string b64(std::string_view bytes) {
  // The length from the macro includes a terminating zero, which sodium_bin2base64 writes and
  // needs room for.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // Drops that terminating zero. Three input bytes give a buffer of five, of which the four base64
  // characters stay.
  out.pop_back();
  return out;
}

// Owns a fresh folder for the length of a test. mkdtemp replaces the X characters in place, so it
// needs the writable buffer of t and not a constant string.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "tamsel-updater-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// A minisign key pair made by the minisign program, without a password.
struct KeyPair {
  // Holds the secret key as well as the files to sign, so it has to last as long as sign and
  // sign_release are called.
  TempDir dir;
  std::string public_key;  // base64 of the key file
  KeyPair() {
    // -W leaves the secret key unencrypted, so neither this command nor a later signing stops to
    // ask for a password.
    std::string cmd = "minisign -G -W -p '" + (dir.path / "k.pub").string() + "' -s '" + (dir.path / "k.sec").string() +
                      "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // The whole key file is encoded, its comment line included, and not just the key line.
    public_key = b64(slurp(dir.path / "k.pub"));
  }
  // base64 of the signature file of `package`; `legacy` signs the file itself.
  std::string sign(std::string_view package, bool legacy = false) {
    // Every call reuses the name pkg, and minisign puts pkg.minisig beside it. The signature is
    // returned as text, so an earlier result survives the next call.
    spit(dir.path / "pkg", package);
    // The -t text becomes the trusted comment, which is signed too. MinisignTable searches for
    // exactly this text to alter it, so the two must change together.
    std::string cmd = std::string("minisign -S") + (legacy ? " -l" : "") + " -s '" + (dir.path / "k.sec").string() +
                      "' -m '" + (dir.path / "pkg").string() + "' -t 'tamsel 1.0.1' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return b64(slurp(dir.path / "pkg.minisig"));
  }
  // The manifest signature of a release, made by the project's signing script: the
  // package saved as `name`, its trusted comment naming `version` and `name`.
  std::string sign_release(std::string_view package, std::string_view version, std::string_view name) {
    // The script is given only the path, so the package must be saved under its release name for
    // the trusted comment to carry that name.
    const fs::path file = dir.path / std::string(name);
    spit(file, package);
    // Whatever the script prints is returned unchanged, so its output must already have the form
    // the manifest's signature field takes.
    std::string cmd = "'" + (fs::path(TAMSEL_SOURCE_DIR) / "scripts/sign-update").string() + "' '" +
                      (dir.path / "k.sec").string() + "' '" + file.string() + "' '" + std::string(version) + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose waits for the script and gives its exit status. The pipe has been read to its end by
    // then, so the script cannot be stuck writing.
    EXPECT_EQ(::pclose(p), 0);
    return out;
  }
};

// Describes one archive member. The defaults give an empty regular file with mode 0644. A link on
// a regular file makes it a hard link, while AE_IFLNK makes it a symlink.
struct Entry {
  Entry(std::string n, mode_t t = AE_IFREG, std::string d = "", mode_t p = 0644, std::string l = "")
      : name(std::move(n)), type(t), data(std::move(d)), perm(p), link(std::move(l)) {}
  std::string name;
  mode_t type;
  std::string data;
  mode_t perm;
  std::string link;  // symlink target or hard link name
};

// Builds the archive in memory, with entries in the given order and names passed on unchecked, so
// that tests can make packages with duplicates or "../x". Without gzip the result is a plain tar,
// which the installer must refuse.
std::string make_tar_gz(const std::vector<Entry>& entries, bool gzip = true) {
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // libarchive writes straight into this buffer, so the finished archive has to fit in 1 MiB and
  // the string must not be resized before the archive is closed.
  std::string out(1 << 20, '\0');
  size_t used = 0;
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.type == AE_IFREG && !e.link.empty()) archive_entry_set_hardlink(entry, e.link.c_str());
    // The header announces how many bytes follow. Links and folders have none, so their size is 0,
    // and this condition has to agree with the one that guards the data write below.
    archive_entry_set_size(entry, e.type == AE_IFREG && e.link.empty() ? static_cast<la_int64_t>(e.data.size()) : 0);
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && e.link.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing flushes the compressor and writes the end of the archive, so used is final only after
  // this.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// Every file under `root` with its bytes, as "name=bytes" lines.
std::string tree(const fs::path& root) {
  // Folders are listed with a trailing slash, so an empty leftover folder shows up too. Modes are
  // not part of the listing. For example, lib holding libx.so gives "lib/" and "lib/libx.so="
  // followed by its bytes.
  std::vector<std::string> lines;
  for (auto& e : fs::recursive_directory_iterator(root))
    lines.push_back(fs::relative(e.path(), root).string() + (e.is_regular_file() ? "=" + slurp(e.path()) : "/"));
  // Directory iteration has no fixed order; without sorting, two listings of the same folder could
  // differ.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace

TEST(UpdaterSemVer, ParsesAndOrders) {
  // Several rows would come out wrong in a plain text comparison: 1.10.0 is above 1.9.9, and
  // pre-release 2 is below 10. A pre-release is below its release, a numeric identifier below a
  // textual one, a shorter list below its extension, and build metadata does not count.
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.0.1", "1.0.0", 1},       {"1.0.0", "1.0.0", 0},         {"1.10.0", "1.9.9", 1},
      {"2.0.0", "10.0.0", -1},     {"1.0.0-rc.1", "1.0.0", -1},   {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-2", "1.0.0-10", -1}, {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const Case& c : cases) {
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int got = compare(*a, *b);
    // Reduces the result to -1, 0 or 1, so compare may return a number of any size and only its
    // sign matters.
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
  }
  // These cover too few or too many numbers, leading zeros in the version and in a numeric
  // pre-release, an empty pre-release or build part, a "v" prefix and a letter in place of a
  // number.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "v1.0.0", "1.0.x", "1.0.0+"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(UpdaterManifest, Table) {
  struct Case {
    std::string text;
    std::string error;  // "" when it parses
  } cases[] = {
      {R"({"version":"1.0.1","url":"https://x/p.tar.gz","signature":"c2ln","notes":"n","pub_date":"2026-01-01","extra":1})", ""},
      {R"({"version":"1.0.1","url":"https://x/p.tar.gz","signature":"c2ln"})", ""},
      {R"({"url":"https://x","signature":"s"})", "update manifest lacks \"version\""},
      {R"({"version":"1.0.1","signature":"s"})", "update manifest lacks \"url\""},
      {R"({"version":"1.0.1","url":"https://x"})", "update manifest lacks \"signature\""},
      {R"({"version":"latest","url":"https://x","signature":"s"})",
       "update manifest version is not a semantic version: latest"},
      {R"({"version":"1.0.1","url":"https://x","signature":"s","notes":5})", "update manifest has a non-text \"notes\""},
      {R"([1,2])", "update manifest is not a JSON object"},
      {std::string(kManifestMaxBytes + 1, ' '), "update manifest is larger than 1 MiB"},
  };
  // Each row that lacks or spoils a field does so to one field only, so the expected message does
  // not depend on the order of the checks. The oversized row is all spaces, which is not JSON
  // either, so its message shows that size is checked before parsing.
  for (const Case& c : cases) {
    auto m = parse_manifest(c.text);
    if (c.error.empty())
      EXPECT_TRUE(m) << c.text << ": " << m.error();
    else
      EXPECT_EQ(m ? std::string("parsed") : m.error(), c.error) << c.text.substr(0, 80);
  }
  // Only the failure is expected here, not a particular wording.
  EXPECT_FALSE(parse_manifest("{not json"));
  auto m = parse_manifest(R"({"version":"1.0.1","url":"u","signature":"s","notes":"Fixes","pub_date":"d"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->pub_date, "d");
  for (auto [version, newer] : {std::pair{"1.0.1", true}, {"1.0.0", false}, {"0.9.9", false}, {"1.0.1-rc.1", true},
                                {"1.0.0-rc.1", false}, {"2.0.0", true}}) {
    // The offered version must be strictly above 1.0.0, so an equal one is not newer. 1.0.1-rc.1
    // counts as newer because its numbers decide before its pre-release part does, while
    // 1.0.0-rc.1 comes before 1.0.0.
    Manifest v{version, "u", "s", "", ""};
    EXPECT_EQ(is_newer(v, "1.0.0"), newer) << version;
  }
}

TEST(UpdaterSignature, MinisignTable) {
  // sodium_init returns 0 the first time, 1 when the library was already initialised and -1 on
  // failure, so both 0 and 1 will do.
  ASSERT_GE(sodium_init(), 0);
  KeyPair key, other;
  // 152 characters are 38 groups of four, which encode 112 to 114 bytes. The bare 42-byte key
  // would take only 56 characters, so this confirms that the whole key file was encoded.
  ASSERT_EQ(key.public_key.size(), 152u);
  const std::string package = make_tar_gz({{"tamsel", AE_IFREG, "new program"}});
  const std::string prehashed = key.sign(package);
  const std::string legacy = key.sign(package, true);
  const std::string by_other = other.sign(package);

  // Undoes b64. The encoded length is more than the decoded bytes need, and len then cuts the
  // string to its true size.
  auto decode = [](const std::string& s) {
    std::string out(s.size(), '\0');
    size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), s.data(), s.size(), nullptr, &len,
                      nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(len);
    return out;
  };
  std::string sig_file = decode(prehashed);
  std::string edited_comment = sig_file;
  // Both texts are 12 characters long, so nothing but the comment changes. The signature over the
  // package still matches, and only the second one, which covers the trusted comment, can reveal
  // the edit.
  edited_comment.replace(edited_comment.find("tamsel 1.0.1"), 12, "tamsel 9.9.9");
  std::string flipped_package = package;
  // Flips one bit in the middle and keeps the length, so the size cannot give the change away.
  flipped_package[flipped_package.size() / 2] ^= 0x01;

  // Each failing row differs from a passing one in a single input. The shortened signature file
  // loses its last 20 bytes, which belong to the line that signs the trusted comment.
  struct Case {
    const char* what;
    std::string key, package, signature;
    bool ok;
  } cases[] = {
      {"prehashed (default)", key.public_key, package, prehashed, true},
      {"legacy (-l)", key.public_key, package, legacy, true},
      {"flipped package byte", key.public_key, flipped_package, prehashed, false},
      {"flipped package byte, legacy", key.public_key, flipped_package, legacy, false},
      {"edited trusted comment", key.public_key, package, b64(edited_comment), false},
      {"another key's signature", key.public_key, package, by_other, false},
      {"checked with another key", other.public_key, package, prehashed, false},
      {"truncated signature file", key.public_key, package, b64(sig_file.substr(0, sig_file.size() - 20)), false},
      {"truncated package", key.public_key, package.substr(0, package.size() - 1), prehashed, false},
      {"signature not base64", key.public_key, package, "!!!", false},
      {"empty key", "", package, prehashed, false},
  };
  for (const Case& c : cases) EXPECT_EQ(verify_signature(c.key, c.package, c.signature), c.ok) << c.what;
}

TEST(UpdaterPackage, EntryNames) {
  struct Case {
    std::string name;
    EntryType type;
    bool ok;
  } cases[] = {
      {"tamsel", EntryType::File, true},          {"lib/libx.so", EntryType::File, true},
      {"share/", EntryType::Directory, true},     {"share", EntryType::Directory, true},
      {"/etc/passwd", EntryType::File, false},    {"../tamsel", EntryType::File, false},
      {"lib/../../x", EntryType::File, false},    {"./tamsel", EntryType::File, false},
      {"lib//x", EntryType::File, false},         {"", EntryType::File, false},
      {"link", EntryType::Other, false},          {"a\\b", EntryType::File, false},
      {"a\nb", EntryType::File, false},           {"lib/", EntryType::File, false},
  };
  for (const Case& c : cases) {
    // An empty refusal means the entry is accepted. Names must be relative, without "." or ".."
    // parts, empty parts, backslashes or newlines. A trailing slash is fine for a folder, so
    // "share/" passes, but "lib/" as a file does not. An entry of type Other is refused even with
    // a plain name.
    std::string refusal = check_entry(c.name, c.type);
    EXPECT_EQ(refusal.empty(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(refusal, "update package holds an unsafe entry: " + c.name);
    }
  }
}

TEST(UpdaterCopy, Classification) {
  TempDir marked, plain;
  // The empty marker file beside the program is what makes a copy self-updating. The program
  // itself is never created here, so classification must work from the path and its folder alone.
  spit(marked.path / ".self-update", "");
  EXPECT_EQ(classify_copy(marked.path / "tamsel"), CopyKind::SelfUpdating);
  EXPECT_EQ(classify_copy(plain.path / "tamsel"), CopyKind::Other);
  EXPECT_EQ(classify_copy("/usr/bin/tamsel"), CopyKind::SystemPackage);
  EXPECT_EQ(classify_copy("/usr/lib/tamsel/tamsel"), CopyKind::SystemPackage);
  // /usr/local does not belong to the system package manager, so a path there is not classed with
  // the rest of /usr.
  EXPECT_EQ(classify_copy("/usr/local/bin/tamsel"), CopyKind::Other);
  EXPECT_EQ(classify_copy("/opt/tamsel/tamsel"), CopyKind::Other);
  EXPECT_EQ(copy_refusal(CopyKind::SystemPackage), "updates for this installation come from the system package manager");
  EXPECT_EQ(copy_refusal(CopyKind::Other), "this copy of Tamsel cannot update itself");
  // Root may write to a folder whatever its mode, so this part would fail for root. For other
  // users, mode 0555 shows that the marker is not enough: the folder must be writable as well.
  if (geteuid() != 0) {
    chmod(marked.path.c_str(), 0555);
    EXPECT_EQ(classify_copy(marked.path / "tamsel"), CopyKind::Other);
    // Write permission has to come back before marked goes out of scope. Otherwise remove_all
    // could not delete the marker and would throw from the destructor, which ends the program.
    chmod(marked.path.c_str(), 0755);
  }
}

// The build installed as a system package would be (under /usr, into a staging folder)
// is left to the package manager, whether or not the build has an update feed; installed
// under another prefix it is a copy that cannot update itself.
TEST(UpdaterCopy, AStagedSystemInstallIsLeftToThePackageManager) {
  // Installs the existing build with DESTDIR in front of the prefix, so "/usr" lands in the
  // stage's own usr folder and the real system is untouched. It returns the file tamsel that lies
  // in a folder also named tamsel, which passes over a tamsel in bin.
  auto launcher_in = [](const fs::path& stage, const std::string& prefix) -> fs::path {
    const std::string cmd = "DESTDIR='" + stage.string() + "' cmake --install '" TAMSEL_BINARY_DIR "' --prefix '" +
                            prefix + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    for (const auto& e : fs::recursive_directory_iterator(stage))
      if (e.path().filename() == "tamsel" && e.path().parent_path().filename() == "tamsel") return e.path();
    // ADD_FAILURE marks the test as failed but lets it run on, so the lambda still has to return
    // some path.
    ADD_FAILURE() << "no launcher installed in " << stage;
    return stage / "none";
  };
  const std::string package_manager = "updates for this installation come from the system package manager";
  TempDir system_stage, other_stage;
  const fs::path system_copy = launcher_in(system_stage.path, "/usr");
  EXPECT_TRUE(system_copy.string().starts_with((system_stage.path / "usr").string())) << system_copy;
  // The staged path begins with the stage folder and not with /usr, so a check of the path's
  // beginning alone could not give this answer.
  EXPECT_EQ(classify_copy(system_copy), CopyKind::SystemPackage);
  // The second argument says whether the build has an update feed. A system copy gets the same
  // answer either way, so its kind is considered before the feed.
  EXPECT_EQ(check_refusal(system_copy, false), package_manager);
  EXPECT_EQ(check_refusal(system_copy, true), package_manager);
  const fs::path other_copy = launcher_in(other_stage.path, "/opt/tamsel");
  EXPECT_EQ(classify_copy(other_copy), CopyKind::Other);
  // For this kind of copy the missing feed is reported first, and the copy's own inability only
  // once there is a feed.
  EXPECT_EQ(check_refusal(other_copy, false), "no update feed is configured for this build");
  EXPECT_EQ(check_refusal(other_copy, true), "this copy of Tamsel cannot update itself");
  // A copy that may replace itself goes on to the check.
  TempDir marked;
  spit(marked.path / ".self-update", "");
  // An empty text means there is no refusal.
  EXPECT_EQ(check_refusal(marked.path / "tamsel", true), "");
}

TEST(UpdaterInstall, ReplacesFilesKeepsForeignOnesAndLeavesNoStaging) {
  TempDir dir;
  spit(dir.path / "tamsel", "old program");
  spit(dir.path / "lib/libx.so", "old lib");
  spit(dir.path / "notes.txt", "mine");
  spit(dir.path / ".self-update", "");
  // The package has no entries for share or share/icons, so the installer must create parent
  // folders itself. The mode 04777 is there to be reduced on install.
  std::string package = make_tar_gz({{"tamsel", AE_IFREG, "new program", 04777},
                                     {"lib/", AE_IFDIR, "", 0755},
                                     {"lib/libx.so", AE_IFREG, "new lib", 0644},
                                     {"share/icons/t.png", AE_IFREG, "png", 0600}});
  auto r = install_package(package, dir.path);
  ASSERT_TRUE(r) << r.error();
  // The listing is complete: files the package does not name stay as they were, and a staging
  // folder left behind would appear as an extra line.
  EXPECT_EQ(tree(dir.path), ".self-update=\nlib/\nlib/libx.so=new lib\nnotes.txt=mine\nshare/\nshare/icons/\n"
                            "share/icons/t.png=png\ntamsel=new program\n");
  struct stat st {};
  ASSERT_EQ(stat((dir.path / "tamsel").c_str(), &st), 0);
  // 04777 becomes 0755: the set-user-ID bit and the write bits for group and others are gone. The
  // mask 07777 leaves out the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat((dir.path / "share/icons/t.png").c_str(), &st), 0);
  // 0600 is kept, so the installer limits the archive's mode but does not replace it with a fixed
  // one.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(UpdaterInstall, FailuresBeforeTheFirstRenameChangeNothing) {
  struct Case {
    const char* what;
    std::string package;
    // An empty text means that only the common beginning of the message is checked.
    std::string error;
    bool target_dir = false;  // "lib/libx.so" is a folder in the install folder
  } cases[] = {
      {"symlink", make_tar_gz({{"lib/libx.so", AE_IFREG, "x"}, {"evil", AE_IFLNK, "", 0777, "/etc"}, {"tamsel", AE_IFREG, "p"}}),
       "update package holds an unsafe entry: evil"},
      {"hard link", make_tar_gz({{"tamsel", AE_IFREG, "p"}, {"h", AE_IFREG, "", 0644, "tamsel"}}),
       "update package holds an unsafe entry: h"},
      {"parent path", make_tar_gz({{"tamsel", AE_IFREG, "p"}, {"../x", AE_IFREG, "x"}}),
       "update package holds an unsafe entry: ../x"},
      {"no program", make_tar_gz({{"lib/libx.so", AE_IFREG, "x"}}), "could not install the update: the package holds no tamsel"},
      {"not gzip", make_tar_gz({{"tamsel", AE_IFREG, "p"}}, false), "could not install the update: the package is not gzip-compressed"},
      {"garbage", "not an archive at all", ""},
      {"duplicate entry", make_tar_gz({{"tamsel", AE_IFREG, "p"}, {"tamsel", AE_IFREG, "q"}}),
       "update package holds an unsafe entry: tamsel"},
      {"target is a folder", make_tar_gz({{"lib/libx.so", AE_IFREG, "x"}, {"tamsel", AE_IFREG, "p"}}), "", true},
  };
  // In several packages a good entry comes before the refused one, such as lib/libx.so before the
  // symlink. An installer that wrote entries into place as it read them would leave that file
  // behind and fail the comparison.
  for (const Case& c : cases) {
    TempDir dir;
    spit(dir.path / "tamsel", "old program");
    spit(dir.path / "notes.txt", "mine");
    // A file cannot be renamed over a folder, so this package is well formed but has no way to be
    // put in place.
    if (c.target_dir) fs::create_directories(dir.path / "lib/libx.so");
    // Taken after the whole setup, so the obstructing folder counts as part of the state that must
    // survive.
    std::string before = tree(dir.path);
    auto r = install_package(c.package, dir.path);
    ASSERT_FALSE(r) << c.what;
    if (!c.error.empty())
      EXPECT_EQ(r.error(), c.error) << c.what;
    else
      EXPECT_TRUE(r.error().starts_with("could not install the update: ")) << c.what << ": " << r.error();
    EXPECT_EQ(tree(dir.path), before) << c.what;
  }
}

TEST(UpdaterInstall, APackageSignedForAnotherVersionOrFileIsRefusedAndChangesNothing) {
  KeyPair key;
  TempDir dir;
  spit(dir.path / "tamsel", "program 1.0.1");
  spit(dir.path / ".self-update", "");
  // The installed program is 1.0.1, with one release on either side of it: 1.0.0 would be a step
  // back and 1.0.2 a step forward.
  const std::string old_release = make_tar_gz({{"tamsel", AE_IFREG, "program 1.0.0", 0755}});
  const std::string new_release = make_tar_gz({{"tamsel", AE_IFREG, "program 1.0.2", 0755}});
  const std::string old_signature = key.sign_release(old_release, "1.0.0", "tamsel-1.0.0.tar.gz");
  const std::string new_signature = key.sign_release(new_release, "1.0.2", "tamsel-1.0.2.tar.gz");
  // This is the form install_offered expects. Its version must equal the one in the manifest, and
  // its file the last part of the manifest's URL.
  EXPECT_EQ(verified_trusted_comment(key.public_key, old_release, old_signature),
            "version:1.0.0 file:tamsel-1.0.0.tar.gz");
  auto offer = [](std::string version, std::string url, std::string signature) {
    Manifest m;
    m.version = std::move(version);
    m.url = std::move(url);
    m.signature = std::move(signature);
    return m;
  };
  struct Case {
    std::string what;
    Manifest offered;
    std::string package;
    std::string error;
  };
  // Except for the package without its signature, every row pairs a package with a signature that
  // really covers it, so the refusal has to come from the trusted comment. The row with
  // other.tar.gz also shows that the query "?x=1" is dropped before names are compared.
  const std::vector<Case> refused{
      {"an older genuine package offered as newer",
       offer("1.0.2", "https://u.example/tamsel-1.0.2.tar.gz", old_signature), old_release,
       "update package signature is not for version 1.0.2 and file tamsel-1.0.2.tar.gz"},
      {"the older package under its own name offered as newer",
       offer("1.0.2", "https://u.example/tamsel-1.0.0.tar.gz", old_signature), old_release,
       "update package signature is not for version 1.0.2 and file tamsel-1.0.0.tar.gz"},
      {"the right version under another file name",
       offer("1.0.2", "https://u.example/other.tar.gz?x=1", new_signature), new_release,
       "update package signature is not for version 1.0.2 and file other.tar.gz"},
      {"a package without its signature", offer("1.0.2", "https://u.example/tamsel-1.0.2.tar.gz", new_signature),
       old_release, "update package signature is invalid"},
      {"a comment of another form", offer("1.0.1", "https://u.example/pkg", key.sign(new_release)),
       new_release, "update package signature is not for version 1.0.1 and file pkg"},
  };
  // One listing serves all the rows, because each refusal must leave the folder as it was for the
  // next.
  const std::string before = tree(dir.path);
  for (const Case& c : refused) {
    auto r = install_offered(key.public_key, c.offered, c.package, dir.path);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(tree(dir.path), before) << c.what;
  }
  // This is the package and signature that were refused under other.tar.gz; only the URL's file
  // name differs. It runs last because it changes the folder.
  auto ok = install_offered(key.public_key, offer("1.0.2", "https://u.example/tamsel-1.0.2.tar.gz", new_signature),
                            new_release, dir.path);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(slurp(dir.path / "tamsel"), "program 1.0.2");
}

TEST(UpdaterPackage, FileNameOfTheUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://u.example/a/b/tamsel-1.0.2.tar.gz", "tamsel-1.0.2.tar.gz"},
      {"https://u.example/p.tar.gz?token=1#frag", "p.tar.gz"},
      {"https://u.example/dir/", ""},
      {"p.tar.gz", "p.tar.gz"},
  };
  // The query and fragment are cut off and the text after the last slash is the name. A URL ending
  // in a slash has no name and gives an empty string, and text without any slash is returned
  // whole.
  for (const auto& [url, name] : cases) EXPECT_EQ(package_file_name(url), name) << url;
}

TEST(UpdaterFeed, UrlsAndSchemes) {
  // The base address ends in a slash, yet the feed URL below has a single slash at the join. The
  // last field is whether plain http to the loopback address is allowed.
  FeedConfig release{"https://updates.example/", "k", false};
  EXPECT_EQ(feed_url(release), "https://updates.example/updates/signing-v2/linux/x86_64/latest.json");
  EXPECT_EQ(feed_url(FeedConfig{}), "");
  EXPECT_TRUE(allowed_url(release, "https://cdn.example/p.tar.gz"));
  EXPECT_FALSE(allowed_url(release, "http://127.0.0.1:8080/p.tar.gz"));
  EXPECT_FALSE(allowed_url(release, "file:///etc/passwd"));
  FeedConfig test{"http://127.0.0.1:1", "k", true};
  // The port may differ from the feed's own, here 8080 against 1.
  EXPECT_TRUE(allowed_url(test, "http://127.0.0.1:8080/p.tar.gz"));
  // This host merely starts with the loopback address, so comparing the beginning of the text
  // would wrongly accept it.
  EXPECT_FALSE(allowed_url(test, "http://127.0.0.1.evil.example/p"));
  EXPECT_FALSE(allowed_url(test, "http://example.com/p"));
  auto none = check(FeedConfig{}, "1.0.0");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no update feed is configured for this build");
  // The URL is refused for its scheme, so nothing needs to listen on port 1.
  auto plain = check(FeedConfig{"http://127.0.0.1:1", "k", false}, "1.0.0");
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().starts_with("update URL is not https")) << plain.error();
}

TEST(UpdaterFeed, CheckAndDownloadOverLoopback) {
  using tamsel::testing::FixtureServer;
  using tamsel::testing::Script;
  // Builds one canned answer. Without chunking it carries a Content-Length, from which the
  // download can tell the total; with chunking it has none. If no pieces are given, the body is
  // sent as one piece.
  auto script = [](int status, std::string body, bool chunked, std::vector<std::string> pieces = {}) {
    Script s;
    s.status = status;
    s.headers = {{"Content-Type", "application/json"}};
    s.chunked = chunked;
    if (!chunked) s.headers.push_back({"Content-Length", std::to_string(body.size())});
    if (pieces.empty()) pieces.push_back(body);
    for (auto& p : pieces) s.pieces.push_back({std::chrono::milliseconds(chunked ? 20 : 0), p});
    return s;
  };
  FixtureServer server;
  FeedConfig config{server.base_url(), "k", true};
  // The answers are queued before any request and used in order: a newer version, the same
  // version, then an error. Each check below takes the next one.
  server.push(script(200, R"({"version":"1.0.1","url":"x","signature":"s","notes":"Fixes"})", false));
  server.push(script(200, R"({"version":"1.0.0","url":"x","signature":"s"})", false));
  server.push(script(404, "missing", false));
  auto found = check(config, "1.0.0");
  ASSERT_TRUE(found) << found.error();
  // The result has two layers: the outer one fails on an error, and the inner one is empty when
  // the check succeeded but found nothing newer.
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->notes, "Fixes");
  auto same = check(config, "1.0.0");
  ASSERT_TRUE(same) << same.error();
  EXPECT_FALSE(*same);
  auto missing = check(config, "1.0.0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the update server answered HTTP 404");
  ASSERT_TRUE(server.wait_for_requests(3));
  EXPECT_EQ(server.requests()[0].request_line, "GET /updates/signing-v2/linux/x86_64/latest.json HTTP/1.1");

  // Progress: started with the total (0 without a length), chunks summing to the body, finished.
  for (bool chunked : {false, true}) {
    std::string body(200000, 'p');
    server.push(script(200, body, chunked, {body.substr(0, 100000), body.substr(100000)}));
    std::vector<std::string> events;
    // The total starts at 99, which neither round expects, so a 0 in the chunked round shows that
    // the started callback really ran and passed 0.
    uint64_t total = 99, sum = 0;
    Progress progress{[&](uint64_t t) { events.push_back("started"); total = t; },
                      [&](uint64_t n) { events.push_back("chunk"); sum += n; },
                      [&] { events.push_back("finished"); }};
    auto got = download(config, server.base_url() + "/p.tar.gz", progress);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, body);
    EXPECT_EQ(total, chunked ? 0u : body.size());
    EXPECT_EQ(sum, body.size());
    // The least possible is started, one chunk and finished. How many chunk events there are
    // depends on how the data arrives, so only this minimum is fixed.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "started");
    EXPECT_EQ(events.back(), "finished");
    // Leaves out the first and last events, checked above. Writing i + 1 on the left avoids
    // subtracting from an unsigned size.
    for (size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i], "chunk");
  }
}
