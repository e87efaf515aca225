#include <algorithm>
#include <system_error>

#include "core/fs.h"
#include "core/unicode.h"
#include "search/search.h"
#include "search/search_internal.h"

namespace tamsel::search {

namespace stdfs = std::filesystem;

namespace detail {

AppError pattern_error(const regex::Error& e) {
  return AppError::invalid_argument("invalid search pattern: " + e.message);
}

AppResult<void> require_project(const stdfs::path& project) {
  std::error_code ec;
  const auto type = stdfs::symlink_status(project / "project.json", ec).type();
  if (ec || type == stdfs::file_type::not_found)
    return fail(AppError::invalid_argument("not a Tamsel project (missing project.json): " +
                                           project.string()));
  return {};
}

}  // namespace detail

AppResult<regex::Regex> build_search_regex(std::string_view query, const SearchOptions& options) {
  std::string pattern = options.regex ? std::string(query) : regex::escape(query);
  if (options.whole_word) pattern = regex::whole_word(pattern);
  regex::Options o;
  o.case_insensitive = !options.case_sensitive;
  o.multi_line = true;
  auto re = regex::Regex::compile(pattern, o);
  if (!re) return fail(detail::pattern_error(re.error()));
  return std::move(*re);
}

namespace {

void collect_files(const std::vector<project::StructureNode>& nodes, std::vector<std::string>& out) {
  for (const auto& n : nodes) {
    if (n.is_part())
      collect_files(n.part().children, out);
    else
      out.push_back(n.chapter().file);
  }
}

}  // namespace

std::vector<std::string> list_chapter_files(const std::vector<project::StructureNode>& structure) {
  std::vector<std::string> out;
  collect_files(structure, out);
  return out;
}

AppResult<std::vector<SearchHit>> search_project(const stdfs::path& project, std::string_view query,
                                                 const std::optional<SearchOptions>& options) {
  std::vector<SearchHit> hits;
  if (query.empty()) return hits;
  auto re = build_search_regex(query, options.value_or(SearchOptions{}));
  if (!re) return fail(re.error());
  if (auto c = detail::require_project(project); !c) return fail(c.error());
  auto proj = project::read_project(project);
  if (!proj) return fail(proj.error());

  std::vector<std::size_t> line_starts;
  for (const std::string& file : list_chapter_files(proj->structure)) {
    // The project's own files are never searched as chapters.
    if (!project::is_chapter_file_name(file)) continue;
    auto path = project::resolve_project_path(project, file);
    if (!path) continue;
    if (!project::check_chapter_file(project, *path, file)) continue;
    auto text = fs::read_text(*path);
    if (!text) continue;
    const std::string_view t = *text;

    // Every line start is found once; a line ends where the next one starts (less its
    // line feed) or at the end of the text, so a match never looks for its line end again.
    line_starts.assign(1, 0);
    for (std::size_t p = t.find('\n'); p != std::string_view::npos; p = t.find('\n', p + 1))
      line_starts.push_back(p + 1);
    line_starts.push_back(t.size() + 1);

    bool full = false;
    auto walked = re->for_each(t, [&](const regex::Captures& caps) {
      const regex::Span m = caps.whole();
      const auto it = std::upper_bound(line_starts.begin(), line_starts.end() - 1, m.start);
      const std::size_t index = static_cast<std::size_t>(it - line_starts.begin()) - 1;
      const std::size_t start = line_starts[index];
      const std::size_t end = line_starts[index + 1] - 1;
      SearchHit hit;
      hit.file = file;
      hit.line = index + 1;
      hit.col = m.start - start;
      hit.match_start = m.start;
      hit.match_end = m.end;
      hit.preview = std::string(unicode::truncate_chars(t.substr(start, end - start),
                                                        SEARCH_PREVIEW_CHARS));
      hits.push_back(std::move(hit));
      full = hits.size() > SEARCH_MAX_HITS;
      return !full;
    });
    if (!walked) return fail(detail::pattern_error(walked.error()));
    if (full) break;
  }
  return hits;
}

AppResult<json::Value> search_project_command(const std::string& project_path,
                                              const std::string& query,
                                              const std::optional<SearchOptions>& options) {
  auto hits = search_project(project_path, query, options);
  if (!hits) return fail(hits.error());
  return json::encode(*hits);
}

}  // namespace tamsel::search
