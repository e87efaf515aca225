// The program's own updater on Linux: the feed's manifest, version comparison, the
// minisign signature check (libsodium), the download into memory (the bounded GET of the
// HTTP layer) and the staged install of a gzip tar package (libarchive) over a
// self-updating copy's program folder.
// Nothing here touches GTK: the shell runs it on worker threads and answers on the main one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform::updater {

template <class T>
using Result = std::expected<T, std::string>;

inline constexpr size_t kManifestMaxBytes = 1 << 20;
inline constexpr size_t kPackageMaxBytes = size_t{512} << 20;
inline constexpr std::string_view kFeedPath = "/updates/signing-v2/{{target}}/{{arch}}/latest.json";
inline constexpr std::string_view kProgramName = "tamsel";
inline constexpr std::string_view kSelfUpdateMark = ".self-update";
// Beside the launcher of a copy installed under /usr (a system package's): the system
// package manager replaces it, never the updater.
inline constexpr std::string_view kSystemPackageMark = ".system-package";

// --- versions ---------------------------------------------------------------------------
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped
};
std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0 or >0 by SemVer precedence.
int compare(const SemVer& a, const SemVer& b);

// --- manifest ---------------------------------------------------------------------------
struct Manifest {
  std::string version;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
  std::string notes;
  std::string pub_date;
};
Result<Manifest> parse_manifest(std::string_view text);
// Whether the manifest offers a version above `current`.
bool is_newer(const Manifest& m, std::string_view current);

// --- signature --------------------------------------------------------------------------
// `public_key` is base64 of a minisign public key file, `signature` base64 of a minisign
// signature file. True only when the signature is by that key over `package` and its
// trusted comment is intact.
bool verify_signature(std::string_view public_key, std::string_view package, std::string_view signature);
// The trusted comment of such a signature once it has been checked; none when it is not
// valid.
std::optional<std::string> verified_trusted_comment(std::string_view public_key, std::string_view package,
                                                    std::string_view signature);
// The trusted comment that binds a package to its version and file name:
// "version:{version} file:{file_name}".
std::string package_trusted_comment(std::string_view version, std::string_view file_name);
// The file name of a package URL: its last path segment, without query or fragment.
std::string package_file_name(std::string_view url);

// --- this copy --------------------------------------------------------------------------
enum class CopyKind { SelfUpdating, SystemPackage, Other };
// `program` is the canonical path of the running program.
CopyKind classify_copy(const std::filesystem::path& program);
// The refusal for a copy that cannot be replaced (empty for a self-updating one).
std::string copy_refusal(CopyKind kind);
// Why an update check of this copy is not made: a system package's copy is refused first
// (whether or not the build has a feed), then a build without a feed, then any other copy
// that cannot replace itself. Empty when the check may go ahead.
std::string check_refusal(const std::filesystem::path& program, bool has_feed);

// --- package ----------------------------------------------------------------------------
enum class EntryType { File, Directory, Other };
// Empty when the archive entry may be installed, else the refusal text.
std::string check_entry(std::string_view name, EntryType type);
// Extracts the gzip tar `package` into a staging folder inside `install_dir`, then renames
// each file over its target, `tamsel` last. A failure before the first rename leaves the
// folder as it was.
Result<void> install_package(std::string_view package, const std::filesystem::path& install_dir);
// Installs the downloaded package of `offered` only when its signature is valid and its
// trusted comment names the offered version and the file of the offered URL, so a genuine
// package of another version cannot be passed off as this one. A refusal changes nothing.
Result<void> install_offered(std::string_view public_key, const Manifest& offered, std::string_view package,
                             const std::filesystem::path& install_dir);

// --- feed -------------------------------------------------------------------------------
struct FeedConfig {
  std::string host;        // scheme and host, as "https://updates.example"
  std::string public_key;  // base64 of the minisign public key file
  bool allow_loopback_http = false;
};
// The feed URL with its target and architecture filled in ("" without a host).
std::string feed_url(const FeedConfig& config);
// Whether a URL may be fetched under this configuration.
bool allowed_url(const FeedConfig& config, std::string_view url);

struct Progress {
  // kind "started" with the announced total (0 when unknown), "chunk" with a length,
  // "finished".
  std::function<void(uint64_t total)> started;
  std::function<void(uint64_t length)> chunk;
  std::function<void()> finished;
};
// GETs the manifest; nullopt when the feed offers nothing newer than `current`.
Result<std::optional<Manifest>> check(const FeedConfig& config, std::string_view current);
// Downloads the package into memory, reporting progress.
Result<std::string> download(const FeedConfig& config, const std::string& url, const Progress& progress);

}  // namespace tamsel::platform::updater
