// The chapter metadata patch and the book-wide records: metadata, corkboard layout and
// collections. Each command cleans its own input, then replaces its part of project.json.
#include <cmath>
#include <mutex>
#include <set>

#include "chapters/chapters.h"
#include "core/unicode.h"

namespace tamsel::chapters {

namespace fsys = std::filesystem;

namespace {

// Runs a command's change inside modify_project_at and builds the reply from the project that
// comes back. The change reports failure through its own result, which the callback passes on as
// an error, so each command below needs to hold only its checks and assignments.
template <class Change>
AppResult<json::Value> modify_and_reply(const project::BookAt& project_path, Change&& change) {
  auto project = project::modify_project_at(project_path, [&](Project& p) -> AppResult<bool> {
    if (auto c = change(p); !c) return fail(std::move(c.error()));
    return true;
  });
  if (!project) return fail(std::move(project.error()));
  // The reply is the value just written, with the folder added.
  return project_reply(*project);
}

// The stored single-precision value of a wide coordinate, or nothing when it would not
// be finite. Values past the largest float but below the midpoint to 2^128 round down to
// the largest float; from the midpoint on they round to infinity.
std::optional<float> finite_f32(double d) {
  constexpr double kOverflow = 0x1.ffffffp127;
  // NaN needs the isfinite test, since every ordered comparison with it is false and the bound
  // alone would let it through.
  if (!std::isfinite(d) || std::fabs(d) >= kOverflow) return std::nullopt;
  return static_cast<float>(d);
}

}  // namespace

// Trims a short layout setting. The limit counts bytes, and an overlong text is dropped whole
// instead of cut: 64 bytes pass, 65 give an empty string, and so do 33 two-byte letters.
std::string clamp_layout_text(std::string_view text) {
  std::string_view t = unicode::trim(text);
  if (t.empty() || t.size() > 64) return {};
  return std::string(t);
}

// Copies the fields present in the patch onto the chapter. An absent field leaves the stored value
// alone, and a present list replaces the old one without merging. When no chapter has this file,
// nothing changes and the result is false.
bool apply_chapter_meta_patch(NodeList& list, std::string_view file, const ChapterMetaPatch& p) {
  ChapterNode* c = find_chapter_depth_first(list, file);
  if (!c) return false;
  if (p.synopsis) c->synopsis = *p.synopsis;
  if (p.pov) c->pov = *p.pov;
  if (p.setting) c->setting = *p.setting;
  if (p.tags) c->tags = *p.tags;
  if (p.notes) c->notes = *p.notes;
  if (p.needs_work) c->needs_work = *p.needs_work;
  if (p.revision_round) c->revision_round = *p.revision_round;
  if (p.timeline) c->timeline = *p.timeline;
  if (p.characters) c->characters = *p.characters;
  if (p.purpose) c->purpose = *p.purpose;
  if (p.codex_refs) c->codex_refs = *p.codex_refs;
  if (p.codex_link_ignores) c->codex_link_ignores = *p.codex_link_ignores;
  if (p.annotations) c->annotations = *p.annotations;
  if (p.tension) c->tension = *p.tension;
  if (p.threads) c->threads = *p.threads;
  if (p.thread_suggestions) c->thread_suggestions = *p.thread_suggestions;
  // Absent already means "leave as is", so for beat and story_date a present but empty string is
  // the way to clear the stored value.
  if (p.beat) c->beat = p.beat->empty() ? std::nullopt : p.beat;
  if (p.story_date) c->story_date = p.story_date->empty() ? std::nullopt : p.story_date;
  // Runs after the tension assignment, so a patch that carries both a tension and clear_tension
  // ends with no tension.
  if (p.clear_tension.value_or(false)) c->tension.reset();
  return true;
}

AppResult<json::Value> update_chapter_metadata(const project::BookAt& project_path,
                                               const std::string& file,
                                               const ChapterMetaPatch& patch) {
  return modify_and_reply(project_path, [&](Project& project) -> AppResult<void> {
    if (!apply_chapter_meta_patch(project.structure, file, patch))
      return fail(AppError::chapter_not_found(file));
    return {};
  });
}

AppResult<json::Value> update_project_metadata(const project::BookAt& project_path,
                                               const ProjectMetadataUpdate& u) {
  return modify_and_reply(project_path, [&](Project& p) -> AppResult<void> {
    // The title is the one field here that can refuse the update, and it is checked before
    // anything is assigned. A blank title is an error, not a request to keep the old one.
    if (u.title) {
      std::string_view t = unicode::trim(*u.title);
      if (t.empty()) return fail(AppError::invalid_argument("title cannot be empty"));
      p.title = std::string(t);
    }
    if (u.author) p.author = *u.author;
    if (u.description) p.description = *u.description;
    if (u.language) {
      std::string_view t = unicode::trim(*u.language);
      // A blank language is ignored and the stored one stays; beats_framework below follows the
      // same rule. The plain text fields, such as author or notes, take an empty string as sent.
      if (!t.empty()) p.language = std::string(t);
    }
    if (u.notes) p.notes = *u.notes;
    if (u.genre) p.genre = *u.genre;
    if (u.logline) p.logline = *u.logline;
    if (u.target_word_count) p.target_word_count = *u.target_word_count;
    if (u.pov) p.pov = *u.pov;
    if (u.tense) p.tense = *u.tense;
    if (u.beats_framework) {
      std::string_view t = unicode::trim(*u.beats_framework);
      if (!t.empty()) p.beats_framework = std::string(t);
    }
    return {};
  });
}

AppResult<json::Value> update_corkboard_layout(const project::BookAt& project_path,
                                               const CorkboardLayoutArg& layout) {
  return modify_and_reply(project_path, [&](Project& p) -> AppResult<void> {
    // The layout is built from nothing and replaces the stored one whole, so a position missing
    // from the argument is gone afterwards.
    project::CorkboardLayout out;
    // Keys are trimmed before they are stored, so "a.md" and " a.md" name the same card and the
    // one visited later wins. Blank keys are skipped without an error.
    for (const auto& [key, point] : layout.freeform_positions) {
      std::string file(unicode::trim(key));
      if (file.empty()) continue;
      auto x = finite_f32(point.x.value);
      auto y = finite_f32(point.y.value);
      // One coordinate that does not fit a float refuses the whole layout, and p is still
      // untouched at this point.
      if (!x || !y)
        return fail(AppError::invalid_argument("invalid corkboard position for " + file));
      // Below zero (negative zero included) is the board's edge.
      out.freeform_positions.insert_or_assign(
          std::move(file), project::CorkboardPoint{*x > 0 ? *x : 0.0f, *y > 0 ? *y : 0.0f});
    }
    out.snap_to_grid = layout.snap_to_grid;
    // Unlike a bad position, an overlong setting is no error: it becomes empty and the rest of the
    // layout is kept.
    out.view_mode = clamp_layout_text(layout.view_mode);
    out.group_mode = clamp_layout_text(layout.group_mode);
    out.density = clamp_layout_text(layout.density);
    out.status_filter = clamp_layout_text(layout.status_filter);
    out.focus_filter = clamp_layout_text(layout.focus_filter);
    out.sort_key = clamp_layout_text(layout.sort_key);
    out.sort_direction = clamp_layout_text(layout.sort_direction);
    out.collection_id = clamp_layout_text(layout.collection_id);
    p.corkboard_layout = std::move(out);
    return {};
  });
}

AppResult<json::Value> update_project_collections(
    const project::BookAt& project_path, const std::vector<ProjectCollection>& collections) {
  return modify_and_reply(project_path, [&](Project& p) -> AppResult<void> {
    // The cleaned list is collected aside and moved into the project only after the last
    // collection has passed, so an error in the third one leaves p.collections as it was.
    std::vector<ProjectCollection> out;
    out.reserve(collections.size());
    std::set<std::string, std::less<>> ids;
    for (const auto& c : collections) {
      ProjectCollection clean;
      clean.id = std::string(unicode::trim(c.id));
      clean.name = std::string(unicode::trim(c.name));
      if (clean.id.empty()) return fail(AppError::invalid_argument("collection id cannot be empty"));
      if (clean.name.empty())
        return fail(AppError::invalid_argument("collection name cannot be empty"));
      // Ids are compared after trimming, so "a" and " a " count as duplicates and refuse the
      // update.
      if (!ids.insert(clean.id).second)
        return fail(AppError::invalid_argument("duplicate collection id: " + clean.id));
      // The views in this set point into the caller's strings, which stay put during the loop.
      // Views into clean.files would dangle when that vector grows. Blank and repeated files are
      // dropped quietly and the first one keeps its place: "b.md", "a.md", " b.md" becomes "b.md",
      // "a.md".
      std::set<std::string_view> seen;
      for (const auto& f : c.files) {
        std::string_view t = unicode::trim(f);
        if (t.empty() || !seen.insert(t).second) continue;
        clean.files.emplace_back(t);
      }
      out.push_back(std::move(clean));
    }
    p.collections = std::move(out);
    return {};
  });
}

}  // namespace tamsel::chapters
