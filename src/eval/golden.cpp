/*
 * Finds the labelled chapters in a directory and loads them into memory. load_golden_set lists and
 * sorts the chapter paths, pairs each with a labels file beside it, reads both as UTF-8 and parses
 * the labels through the JSON record mapping declared at the top. A chapter without labels is
 * skipped with a notice, while an unreadable file or malformed labels end the whole load with an
 * error. Finding no labelled chapter is an error too, so a successful result holds at least one.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "core/json.h"
#include "core/unicode.h"
#include "core/unique_fd.h"
#include "eval/eval.h"

namespace tamsel::json {
// This specialization has to stand before the first use of json::from_text for Labels further
// down, because a template must be specialized before it is instantiated.
template <>
struct Record<eval::Labels> {
  static constexpr std::string_view name = "Labels";
  static constexpr bool seq_defaults = true;
  static constexpr auto fields = std::tuple{
      required("title", &eval::Labels::title), field("characters", &eval::Labels::characters),
      field("places", &eval::Labels::places), field("threads", &eval::Labels::threads)};
};
}  // namespace tamsel::json

namespace tamsel::eval {

namespace fs = std::filesystem;

std::string path_text(const fs::path& p) { return unicode::decode_lossy(p.native()); }

fs::path default_golden_dir() { return fs::path(TAMSEL_GOLDEN_DIR); }

fs::path golden_dir(int argc, char** argv) {
  if (argc > 1) return fs::path(argv[1]);
  return default_golden_dir();
}

bool is_chapter_name(std::string_view name) {
  auto dot = name.rfind('.');
  // A dot at index 0 belongs to the name, so ".md" is no chapter; "a.b.md" is one, "a.MD" is not.
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "md";
}

std::expected<std::vector<fs::path>, std::string> golden_chapter_files(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected("cannot read golden dir " + path_text(dir) + ": " + ec.message());
  std::vector<fs::path> paths;
  // An error while listing ends the listing; what was listed until then is used.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (is_chapter_name(p.filename().native())) paths.push_back(p);
  }
  // Directory order is unspecified; sorting makes the report and the chapter numbering repeatable.
  // The order is textual, so ch10.md comes before ch2.md.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::expected<Labels, std::string> parse_labels(std::string_view text) {
  // The array form may leave off trailing lists, but it must hold at least the title.
  if (auto v = json::parse(text); v && v->is_array() && v->as_array().empty()) {
    json::Error e = json::invalid_length(0, "struct Labels with 4 elements");
    std::size_t close = text.rfind(']');
    e.line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < close; ++i)
      if (text[i] == '\n') {
        ++e.line;
        line_start = i + 1;
      }
    e.column = close - line_start + 1;
    return std::unexpected(e.to_string());
  }
  auto r = json::from_text<Labels>(text);
  if (!r) return std::unexpected(r.error().to_string());
  return std::move(*r);
}

namespace {

// The whole file as UTF-8 text, or the operating system's error text. Only a regular
// file is read: a FIFO or a device could block the run for ever or never end.
std::expected<std::string, std::string> read_text(const fs::path& p) {
  std::error_code ec;
  // Opening a directory read-only succeeds, so it is caught first to report the system's own text
  // for it instead of the regular-file message below.
  if (fs::is_directory(p, ec)) return std::unexpected(std::string(std::strerror(EISDIR)));
  // Opened without blocking, so that a FIFO without a writer is refused rather than waited on.
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected("not a regular file: " + path_text(p));
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  fd.reset();
  // Checked on the whole text, since a multi-byte character may be split across two reads.
  if (!unicode::is_valid_utf8(data))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return data;
}

}  // namespace

std::expected<std::vector<GoldenChapter>, std::string> load_golden_set(const fs::path& dir,
                                                                       std::ostream& err) {
  auto paths = golden_chapter_files(dir);
  if (!paths) return std::unexpected(paths.error());
  std::vector<GoldenChapter> chapters;
  for (const fs::path& chapter_path : *paths) {
    fs::path labels_path = chapter_path;
    // ch01.md becomes ch01.labels.json; replace_extension supplies the dot.
    labels_path.replace_extension("labels.json");
    std::error_code ec;
    auto st = fs::status(labels_path, ec);
    // Any failure to look the file up counts as having no labels, not just its absence.
    if (ec || st.type() == fs::file_type::not_found) {
      err << "skipping " << path_text(chapter_path) << " \u2014 no " << path_text(labels_path)
          << "\n";
      continue;
    }
    auto text = read_text(chapter_path);
    if (!text) return std::unexpected(text.error());
    auto labels_text = read_text(labels_path);
    if (!labels_text) return std::unexpected(labels_text.error());
    auto labels = parse_labels(*labels_text);
    if (!labels)
      return std::unexpected("bad labels in " + path_text(labels_path) + ": " + labels.error());
    chapters.push_back(
        {path_text(chapter_path.filename()), std::move(*text), std::move(*labels)});
  }
  if (chapters.empty()) return std::unexpected("no labeled chapters found in " + path_text(dir));
  return chapters;
}

}  // namespace tamsel::eval
