/*
 * Finds a newer release in a feed, downloads its package, and puts the package's files in place of
 * the installed ones once the signature has been verified. The caller runs the stages in order:
 * check fetches and parses the manifest, download fetches the package it names, and
 * install_offered verifies the package before install_package unpacks and renames. Both fetches go
 * through get, which applies the URL rule and a size cap. install_package verifies no signature
 * itself, so a package has to come to it by way of install_offered. Whether this copy may update
 * at all is a separate question, answered by check_refusal, which the caller asks first. No state
 * is kept between calls, and failures travel back as text in a Result.
 */
#include "platform/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "core/json.h"
#include "core/unique_fd.h"
#include "models/models.h"

namespace tamsel::platform::updater {
namespace fs = std::filesystem;

// --- versions ---------------------------------------------------------------------------
namespace {

// An empty string is not a number here; all_of alone would accept it.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Nineteen digits are the limit because 9999999999999999999 still fits in 64 bits, so the loop
// cannot overflow. A leading zero is refused, but "0" itself passes.
std::optional<uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

// Empty parts are kept, so callers can refuse them: "1..2" gives "1", "" and "2", and an empty
// text gives one empty part. The parts are views into s and live no longer than its characters.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool identifier_ok(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

}  // namespace

// Cuts from the right: build metadata first, then the pre-release, then the three numbers. The
// plus must go first, since metadata may hold a dash. "1.4.0-beta.2+7-x" has "7-x" checked and
// dropped, leaves "beta" and "2" in pre, and ends with 1, 4 and 0.
std::optional<SemVer> parse_semver(std::string_view text) {
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!identifier_ok(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  SemVer v;
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // Numeric identifiers may not start with a zero; compare relies on this when it ranks them
      // by length.
      if (!identifier_ok(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A version without pre-release identifiers ranks above one with them.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const std::string &x = a.pre[i], &y = b.pre[i];
    bool nx = all_digits(x), ny = all_digits(y);
    if (nx && ny) {
      // Without leading zeros the longer number is the larger one, and at equal length text order
      // is number order. "9" against "10" is decided by 1 < 2 characters. Nothing is converted, so
      // identifiers of any length compare without overflow.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (nx != ny) {
      return nx ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // All shared identifiers are equal, so the longer list ranks higher: 1.0.0-alpha comes before
  // 1.0.0-alpha.1.
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  return 0;
}

// --- manifest ---------------------------------------------------------------------------
Result<Manifest> parse_manifest(std::string_view text) {
  // The size is tested before parsing, so an oversized text never reaches the JSON parser.
  if (text.size() > kManifestMaxBytes) return std::unexpected("update manifest is larger than 1 MiB");
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected("update manifest is not valid JSON: " + parsed.error().to_string());
  const json::Value& v = *parsed;
  if (!v.is_object()) return std::unexpected("update manifest is not a JSON object");
  // A missing field, one that is not text and an empty one all give the same refusal.
  auto required = [&](std::string_view key) -> Result<std::string> {
    const json::Value* m = v.find(key);
    if (!m || !m->is_string() || m->as_string().empty())
      return std::unexpected("update manifest lacks \"" + std::string(key) + "\"");
    return m->as_string();
  };
  // Missing and null both become an empty string, but a value of another type is an error and
  // fails the whole manifest.
  auto optional = [&](std::string_view key) -> Result<std::string> {
    const json::Value* m = v.find(key);
    if (!m || m->is_null()) return std::string();
    if (!m->is_string()) return std::unexpected("update manifest has a non-text \"" + std::string(key) + "\"");
    return m->as_string();
  };
  Manifest out;
  // Each key is paired with the field of out that it fills and with whether it must be there; the
  // first failure ends the parse.
  for (auto [key, slot, need] : {std::tuple{"version", &out.version, true}, {"url", &out.url, true},
                                 {"signature", &out.signature, true}, {"notes", &out.notes, false},
                                 {"pub_date", &out.pub_date, false}}) {
    auto got = need ? required(key) : optional(key);
    if (!got) return std::unexpected(got.error());
    *slot = std::move(*got);
  }
  if (!parse_semver(out.version))
    return std::unexpected("update manifest version is not a semantic version: " + out.version);
  return out;
}

// False also when either version does not parse, so a program with an unreadable version of its
// own is offered nothing. An equal version is not newer.
bool is_newer(const Manifest& m, std::string_view current) {
  auto offered = parse_semver(m.version);
  auto running = parse_semver(current);
  return offered && running && compare(*offered, *running) > 0;
}

// --- signature --------------------------------------------------------------------------
namespace {

// Decodes standard base64 with padding, after trimming spaces and line ends at both ends only.
// Anything else that is not base64 gives nullopt.
std::optional<std::string> base64_decode(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r' || text.front() == ' ')) text.remove_prefix(1);
  // Room for three bytes per four characters, and three more for a remainder: 10 characters get 2
  // * 3 + 3 = 9 bytes. The real length is set after decoding.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium stops at the first foreign character without calling it an error,
  // so the end must be compared with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// Accepts both kinds of line end and drops empty lines at the end, so a final newline does not
// change the line counts tested below. Empty lines in between stay.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  for (auto line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The sizes are compared first because libsodium reads a fixed 64 bytes of signature and 32 bytes
// of key, whatever the views hold.
bool ed25519_ok(std::string_view sig, std::string_view message, std::string_view key) {
  return sig.size() == crypto_sign_BYTES && key.size() == crypto_sign_PUBLICKEYBYTES &&
         crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

}  // namespace

bool verify_signature(std::string_view public_key, std::string_view package, std::string_view signature) {
  return verified_trusted_comment(public_key, package, signature).has_value();
}

// Returns the trusted comment only when two signatures hold: one over the package, and one over
// that signature together with the comment. Both the key and the signature arrive as base64 of a
// whole small text file, whose own lines hold base64 again, hence the two rounds of decoding.
std::optional<std::string> verified_trusted_comment(std::string_view public_key, std::string_view package,
                                                    std::string_view signature) {
  // libsodium must be initialised before use. A repeated call returns 1, so only a negative result
  // is a failure.
  if (sodium_init() < 0) return std::nullopt;
  auto key_file = base64_decode(public_key);
  auto sig_file = base64_decode(signature);
  if (!key_file || !sig_file) return std::nullopt;
  auto key_lines = lines_of(*key_file);
  if (key_lines.size() != 2 || !key_lines[0].starts_with("untrusted comment:")) return std::nullopt;
  auto key = base64_decode(key_lines[1]);
  // Two bytes of algorithm, eight of key id and 32 of key: 42 bytes in all. The signature line
  // below has the same head followed by 64 bytes, 74 in all.
  if (!key || key->size() != 2 + 8 + 32 || key->substr(0, 2) != "Ed") return std::nullopt;

  auto sig_lines = lines_of(*sig_file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (sig_lines.size() != 4 || !sig_lines[0].starts_with("untrusted comment:") ||
      !sig_lines[2].starts_with(kTrusted))
    return std::nullopt;
  auto sig = base64_decode(sig_lines[1]);
  auto global = base64_decode(sig_lines[3]);
  if (!sig || sig->size() != 2 + 8 + 64 || !global || global->size() != 64) return std::nullopt;
  std::string_view alg = std::string_view(*sig).substr(0, 2);
  // The key ids must match, so a signature made with another key is turned away before any
  // verification.
  if (sig->substr(2, 8) != key->substr(2, 8)) return std::nullopt;
  std::string_view pk = std::string_view(*key).substr(10);
  std::string_view detached = std::string_view(*sig).substr(10);

  // Declared outside the branches because message is only a view and may point into digest until
  // the check below has run.
  std::string digest;
  std::string_view message;
  // "ED" signs the 64-byte BLAKE2b hash of the package, "Ed" the package bytes themselves. The two
  // differ only in case, and any other mark is refused.
  if (alg == "ED") {
    digest.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                       reinterpret_cast<const unsigned char*>(package.data()), package.size(), nullptr, 0);
    message = digest;
  } else if (alg == "Ed") {
    message = package;
  } else {
    return std::nullopt;
  }
  if (!ed25519_ok(detached, message, pk)) return std::nullopt;
  // The second signature covers the 64 bytes of the first followed by the comment text without its
  // prefix. This ties the comment to this package; without it the comment could not be relied on
  // in install_offered.
  std::string covered(detached);
  covered += sig_lines[2].substr(kTrusted.size());
  if (!ed25519_ok(*global, covered, pk)) return std::nullopt;
  return std::string(sig_lines[2].substr(kTrusted.size()));
}

// The exact text a package's trusted comment must have: version 1.4.0 and file a.tar.gz give
// "version:1.4.0 file:a.tar.gz". Signing has to produce the same text, since install_offered
// compares for equality.
std::string package_trusted_comment(std::string_view version, std::string_view file_name) {
  return "version:" + std::string(version) + " file:" + std::string(file_name);
}

std::string package_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  std::size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}


// --- this copy --------------------------------------------------------------------------
CopyKind classify_copy(const fs::path& program) {
  // The order decides: the system package mark wins over the self-update mark, and the path is
  // consulted only when neither applies. File errors count as a missing mark.
  fs::path dir = program.parent_path();
  std::error_code ec;
  if (fs::is_regular_file(dir / kSystemPackageMark, ec)) return CopyKind::SystemPackage;
  // The mark is not enough: the folder must be writable, because install_package creates its
  // staging folder there and renames files into it.
  if (fs::is_regular_file(dir / kSelfUpdateMark, ec) && access(dir.c_str(), W_OK) == 0)
    return CopyKind::SelfUpdating;
  std::string p = program.string();
  if (p.starts_with("/usr/") && !p.starts_with("/usr/local/")) return CopyKind::SystemPackage;
  return CopyKind::Other;
}

// An empty string means that the copy may update itself.
std::string copy_refusal(CopyKind kind) {
  switch (kind) {
    case CopyKind::SelfUpdating: return "";
    case CopyKind::SystemPackage: return "updates for this installation come from the system package manager";
    case CopyKind::Other: break;
  }
  return "this copy of Tamsel cannot update itself";
}

// A system package gets its own answer even in a build without a feed. For the other kinds the
// missing feed is reported first.
std::string check_refusal(const fs::path& program, bool has_feed) {
  const CopyKind kind = classify_copy(program);
  if (kind == CopyKind::SystemPackage) return copy_refusal(kind);
  if (!has_feed) return "no update feed is configured for this build";
  return copy_refusal(kind);
}

// --- package ----------------------------------------------------------------------------
std::string check_entry(std::string_view name, EntryType type) {
  // Returns an empty string for an entry that may be extracted. Names must be relative and free of
  // ".", "..", empty parts, backslashes and control characters, so joining one to the staging
  // folder cannot climb out of it.
  std::string refusal = "update package holds an unsafe entry: " + std::string(name);
  if (type == EntryType::Other) return refusal;
  std::string_view n = name;
  // Tar writes folders with a closing slash, and just one is allowed: "lib/" becomes "lib", while
  // "lib//" leaves an empty part and is refused. A file's name keeps its slash and fails the same
  // way.
  if (type == EntryType::Directory && n.ends_with('/')) n.remove_suffix(1);
  if (n.empty() || n.front() == '/') return refusal;
  for (auto part : split(n, '/'))
    if (part.empty() || part == "." || part == ".." ||
        std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\\'; }))
      return refusal;
  return "";
}

namespace {

// write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on from
// where it stopped until all is written.
Result<void> write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// Extracts every entry into `staging`; the list of regular files, in archive order.
Result<std::vector<fs::path>> extract(std::string_view package, const fs::path& staging, bool& unsafe) {
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  std::vector<fs::path> files;
  // Every return from here on goes through done, which frees the archive; the error text must be
  // built before that, as it is in the argument.
  auto done = [&](Result<std::vector<fs::path>> r) {
    archive_read_free(a);
    return r;
  };
  if (archive_read_open_memory(a, package.data(), package.size()) != ARCHIVE_OK)
    return done(std::unexpected(std::string("not a gzip tar package: ") + archive_error_string(a)));
  // libarchive also opens a plain tar when only gzip is enabled, so the compression is tested
  // separately.
  if (archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP) return done(std::unexpected("the package is not gzip-compressed"));
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      return done(std::unexpected(std::string("unreadable package: ") + archive_error_string(a)));
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    mode_t ft = archive_entry_filetype(entry);
    // Hard links are tested before the file type, because libarchive keeps the link target apart
    // from the type and a link could pass for a regular file.
    EntryType type = archive_entry_hardlink(entry) ? EntryType::Other
                     : ft == AE_IFREG                ? EntryType::File
                     : ft == AE_IFDIR                ? EntryType::Directory
                                                     : EntryType::Other;
    if (std::string refusal = check_entry(name, type); !refusal.empty()) {
      // Tells install_package that the package itself was refused, so the message is passed on
      // without the "could not install" prefix.
      unsafe = true;
      return done(std::unexpected(refusal));
    }
    // Brings the name to the form the later steps use, without a closing slash, so that the
    // program can be found by comparing paths.
    fs::path rel = fs::path(name).lexically_normal();
    if (!rel.empty() && rel.filename().empty()) rel = rel.parent_path();
    fs::path target = staging / rel;
    std::error_code ec;
    if (type == EntryType::Directory) {
      fs::create_directories(target, ec);
      if (ec) return done(std::unexpected(ec.message()));
      continue;
    }
    // An archive need not list a folder before the files in it.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return done(std::unexpected(ec.message()));
    // Drops write access for group and others and any special bits, and lets the owner read and
    // write: 0777 becomes 0755, and 0444 becomes 0644.
    mode_t mode = (archive_entry_perm(entry) & 0755) | 0600;
    // O_EXCL makes a second entry of the same name fail with EEXIST instead of overwriting the
    // first; that counts as an unsafe package.
    const UniqueFd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    const int fd = file.get();
    if (fd < 0) {
      if (errno == EEXIST) {
        unsafe = true;
        return done(std::unexpected("update package holds an unsafe entry: " + name));
      }
      return done(std::unexpected(target.string() + ": " + std::strerror(errno)));
    }
    // The umask has trimmed the mode given to open: with 077, 0755 would have become 0700.
    fchmod(fd, mode);
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    Result<void> wrote;
    for (;;) {
      int r = archive_read_data_block(a, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
        wrote = std::unexpected(std::string("unreadable package: ") + archive_error_string(a));
        break;
      }
      // Blocks carry their own offset and may leave gaps in a sparse file, so each is written at
      // its place and not simply after the last.
      if (lseek(fd, offset, SEEK_SET) < 0) {
        wrote = std::unexpected(std::string(std::strerror(errno)));
        break;
      }
      wrote = write_all(fd, static_cast<const char*>(block), size);
      if (!wrote) break;
    }
    // The contents are flushed to disk before the file can be renamed over an installed one.
    if (wrote && fsync(fd) != 0) wrote = std::unexpected(std::string(std::strerror(errno)));
    if (!wrote) return done(std::unexpected(wrote.error()));
    // Folders are not listed; install_package creates the ones its files need.
    files.push_back(rel);
  }
  return done(std::move(files));
}

}  // namespace

Result<void> install_package(std::string_view package, const fs::path& install_dir) {
  auto failed = [](std::string text) { return std::unexpected("could not install the update: " + text); };
  // Staging lies inside the install folder, so the renames normally stay on one file system, where
  // each replaces its target in a single step. mkdtemp writes the final name over the X characters
  // in pattern.
  std::string pattern = (install_dir / ".update-staging-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return failed(std::string(std::strerror(errno)));
  fs::path staging = pattern;
  auto cleanup = [&] {
    std::error_code ec;
    fs::remove_all(staging, ec);
  };
  bool unsafe = false;
  auto files = extract(package, staging, unsafe);
  if (!files) {
    cleanup();
    return unsafe ? std::unexpected(files.error()) : failed(files.error());
  }
  auto program = std::find(files->begin(), files->end(), fs::path(kProgramName));
  if (program == files->end()) {
    cleanup();
    return failed("the package holds no " + std::string(kProgramName));
  }
  // The program goes last, so an interrupted install never leaves a new program beside
  // old files it does not expect.
  std::rotate(program, program + 1, files->end());

  // Everything that can be checked is checked before the first rename.
  for (const fs::path& rel : *files) {
    std::error_code ec;
    fs::path target = install_dir / rel;
    // A file cannot be renamed over a folder. symlink_status does not follow links, so a link to a
    // folder passes here and is itself replaced.
    if (fs::is_directory(fs::symlink_status(target, ec))) {
      cleanup();
      return failed(target.string() + " is a folder");
    }
    // Walks up the parents, "a/b" and then "a" for "a/b/c". One that does not exist yet is fine,
    // but a link counts as no folder, even when it leads to one.
    for (fs::path p = rel.parent_path(); !p.empty(); p = p.parent_path()) {
      auto st = fs::symlink_status(install_dir / p, ec);
      if (fs::exists(st) && !fs::is_directory(st)) {
        cleanup();
        return failed((install_dir / p).string() + " is not a folder");
      }
    }
  }
  // The first failure ends the loop. Since the program is last in the list, the old one is then
  // still in place.
  for (const fs::path& rel : *files) {
    std::error_code ec;
    fs::path target = install_dir / rel;
    fs::create_directories(target.parent_path(), ec);
    if (!ec) fs::rename(staging / rel, target, ec);
    if (ec) {
      cleanup();
      return failed(target.string() + ": " + ec.message());
    }
  }
  cleanup();
  return {};
}

// A valid signature alone is not enough: the signed comment must also name the version and file
// that the manifest offers. A correctly signed package of 1.3.0 offered as 1.4.0 is therefore
// refused before anything is unpacked.
Result<void> install_offered(std::string_view public_key, const Manifest& offered, std::string_view package,
                             const fs::path& install_dir) {
  auto comment = verified_trusted_comment(public_key, package, offered.signature);
  if (!comment) return std::unexpected("update package signature is invalid");
  if (*comment != package_trusted_comment(offered.version, package_file_name(offered.url)))
    return std::unexpected("update package signature is not for version " + offered.version + " and file " +
                           package_file_name(offered.url));
  return install_package(package, install_dir);
}

// --- feed -------------------------------------------------------------------------------
std::string feed_url(const FeedConfig& config) {
  // An empty host means a build without a feed, and check turns the empty URL into an error.
  if (config.host.empty()) return "";
  std::string host = config.host;
  while (host.ends_with('/')) host.pop_back();
  std::string path(kFeedPath);
  // 10 and 8 are the lengths of the two placeholders. Both must be present in kFeedPath, or
  // replace throws on the position find returns.
  path.replace(path.find("{{target}}"), 10, "linux");
  path.replace(path.find("{{arch}}"), 8, "x86_64");
  return host + path;
}

bool allowed_url(const FeedConfig& config, std::string_view url) {
  if (url.starts_with("https://") && url.size() > 8) return true;
  if (!config.allow_loopback_http) return false;
  return url.starts_with("http://127.0.0.1:") || url.starts_with("http://127.0.0.1/");
}

namespace {

// Progress is reported in merged chunks, so that a fast download does not flood the page
// with events.
struct ProgressReport {
  const Progress* progress = nullptr;
  bool started = false;
  // Bytes received since the last report, not the total so far.
  uint64_t pending = 0;
  std::chrono::steady_clock::time_point last_chunk = std::chrono::steady_clock::now();

  // Reports nothing when no bytes are waiting, but restarts the interval all the same.
  void flush() {
    if (pending > 0 && progress->chunk) progress->chunk(pending);
    pending = 0;
    last_chunk = std::chrono::steady_clock::now();
  }
};

// Fetches url into memory, at most cap bytes; cap_text is the error when there are more. progress
// may be null, and so may each of its callbacks.
Result<std::string> get(const FeedConfig& config, const std::string& url, size_t cap, std::string cap_text,
                        const Progress* progress) {
  if (!allowed_url(config, url)) return std::unexpected("update URL is not https: " + url);
  ProgressReport report{progress};
  models::BoundedGet get;
  get.url = url;
  get.max_bytes = cap;
  // Plain http is let through only for a URL that has itself passed the loopback rule above.
  get.allow_http = config.allow_loopback_http && url.starts_with("http://");
  get.connect_timeout = std::chrono::milliseconds(20000);
  get.stall = std::chrono::seconds(120);
  // A redirect's head passes: its body is not ours.
  get.refuse_status = [](long code) { return code < 200 || code >= 400; };
  if (progress) {
    // The flag lets started go out once, however many heads arrive. An unknown length is reported
    // as 0.
    get.on_head = [&report](int64_t length) {
      if (report.started) return;
      report.started = true;
      if (report.progress->started) report.progress->started(length > 0 ? static_cast<uint64_t>(length) : 0);
    };
    get.on_piece = [&report](size_t n) {
      report.pending += n;
      // Pieces arriving within 50 ms of the last report are added up; what is left at the end goes
      // out with the final flush.
      if (std::chrono::steady_clock::now() - report.last_chunk >= std::chrono::milliseconds(50)) report.flush();
    };
  }
  auto body = models::bounded_get(get);
  if (!body) {
    const models::GetFailure& f = body.error();
    using Kind = models::GetFailure::Kind;
    switch (f.kind) {
      case Kind::NoClient: return std::unexpected("could not create the HTTP client");
      case Kind::Status: return std::unexpected("the update server answered HTTP " + std::to_string(f.status));
      case Kind::TooLarge: return std::unexpected(std::move(cap_text));
      case Kind::Transfer: return std::unexpected(f.detail.empty() ? f.library : f.detail);
    }
  }
  // Reached only on success, so a failed transfer never reports finished. The order is kept for
  // the listener: started if no head brought it, then the remaining bytes, then finished.
  if (progress) {
    if (!report.started && progress->started) progress->started(0);
    report.flush();
    if (progress->finished) progress->finished();
  }
  return std::move(*body);
}

}  // namespace

// Three outcomes: an error text, an empty optional when the feed offers nothing newer than
// current, or the manifest to install.
Result<std::optional<Manifest>> check(const FeedConfig& config, std::string_view current) {
  std::string url = feed_url(config);
  if (url.empty()) return std::unexpected("no update feed is configured for this build");
  auto body = get(config, url, kManifestMaxBytes, "update manifest is larger than 1 MiB", nullptr);
  if (!body) return std::unexpected(body.error());
  auto manifest = parse_manifest(*body);
  if (!manifest) return std::unexpected(manifest.error());
  if (!is_newer(*manifest, current)) return std::optional<Manifest>();
  return std::optional<Manifest>(std::move(*manifest));
}

// The package is returned whole in memory and unverified; install_offered does the verifying.
Result<std::string> download(const FeedConfig& config, const std::string& url, const Progress& progress) {
  return get(config, url, kPackageMaxBytes, "update package is larger than 512 MiB", &progress);
}

}  // namespace tamsel::platform::updater
