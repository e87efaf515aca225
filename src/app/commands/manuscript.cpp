// The rows of the manuscript and the story bible: chapters, codex, threads, snapshots,
// search and the writing statistics.
#include <memory>

#include "app/commands/rows.h"
#include "chapters/chapters.h"
#include "codex/codex.h"
#include "search/search.h"
#include "snapshots/snapshots.h"
#include "stats/stats.h"
#include "threads/threads.h"

namespace tamsel::app::rows {

using Text = std::optional<std::string>;

void read_chapter(Call& c) {
  // The rows of this file hand the book on in two forms: *b is the open book itself, and at(b) is
  // a BookAt made from its folder alone. Which one a row uses follows from what the called
  // function takes.
  c.run(c.book("projectPath"), c.arg<std::string>("path"),
        [&](BookRef& b, std::string& f) { c.reply_result(chapters::read_chapter(*b, f)); });
}

void save_chapter(Call& c) {
  // The base is optional and goes on as it came, so a save without one is not refused in this row;
  // what a missing or differing base means is settled in chapters::save_chapter.
  c.run(c.book("projectPath"), c.arg<std::string>("path"), c.arg<std::string>("content"), c.arg<Text>("base"),
        [&](BookRef& b, std::string& f, std::string& t, Text& base) {
          c.reply_result(chapters::save_chapter(*b, f, t, base));
        });
}

void create_chapter(Call& c) {
  // When the page names no chapter to follow, an empty optional is passed and the row itself picks
  // no position.
  c.run(c.book("projectPath"), c.arg<std::string>("title"), c.arg<Text>("after"),
        [&](BookRef& b, std::string& t, Text& a) { c.reply_result(chapters::create_chapter(at(b), t, a)); });
}

void delete_chapter(Call& c) {
  c.run(c.book("projectPath"), c.arg<std::string>("file"),
        [&](BookRef& b, std::string& f) { c.reply_result(chapters::delete_chapter(at(b), f)); });
}

void rename_chapter(Call& c) {
  c.run(c.book("projectPath"), c.arg<std::string>("file"), c.arg<std::string>("newTitle"),
        [&](BookRef& b, std::string& f, std::string& t) { c.reply_result(chapters::rename_chapter(at(b), f, t)); });
}

void set_chapter_status(Call& c) {
  c.run(c.book("projectPath"), c.arg<std::string>("file"), c.arg<project::ChapterStatus>("status"),
        [&](BookRef& b, std::string& f, auto& st) { c.reply_result(chapters::set_chapter_status(at(b), f, st)); });
}

void reorder_structure(Call& c) {
  // The new structure goes on as raw JSON, unlike the typed records of most rows here, so this row
  // checks nothing of its shape.
  c.run(c.book("projectPath"), c.arg<json::Value>("newStructure"),
        [&](BookRef& b, json::Value& v) { c.reply_result(chapters::reorder_structure(at(b), v)); });
}

void update_project_metadata(Call& c) {
  using U = chapters::ProjectMetadataUpdate;
  // The arguments come flat, not inside one record, and each is bound by its page name to a member
  // of U, as targetWordCount is to target_word_count. The quoted names are the contract with the
  // page: a member can be renamed freely, a quoted name only together with the page.
  c.run(c.book("projectPath"),
        c.fields(c.field("title", &U::title), c.field("author", &U::author), c.field("description", &U::description),
                 c.field("language", &U::language), c.field("notes", &U::notes), c.field("genre", &U::genre),
                 c.field("logline", &U::logline), c.field("targetWordCount", &U::target_word_count),
                 c.field("pov", &U::pov), c.field("tense", &U::tense), c.field("beatsFramework", &U::beats_framework)),
        [&](BookRef& b, U& u) { c.reply_result(chapters::update_project_metadata(at(b), u)); });
}

void update_chapter_metadata(Call& c) {
  c.run(c.book("projectPath"), c.arg<std::string>("file"), c.arg<chapters::ChapterMetaPatch>("patch"),
        [&](BookRef& b, std::string& f, auto& patch) {
          c.reply_result(chapters::update_chapter_metadata(at(b), f, patch));
        });
}

void update_corkboard_layout(Call& c) {
  c.run(c.book("projectPath"), c.arg<chapters::CorkboardLayoutArg>("layout"),
        [&](BookRef& b, auto& l) { c.reply_result(chapters::update_corkboard_layout(at(b), l)); });
}

void update_project_collections(Call& c) {
  c.run(c.book("projectPath"), c.arg<std::vector<project::ProjectCollection>>("collections"),
        [&](BookRef& b, auto& l) { c.reply_result(chapters::update_project_collections(at(b), l)); });
}

void get_word_count(Call& c) {
  // Counts the text it is sent and not a file, so it needs no book and can count text that was
  // never saved.
  c.run(c.arg<std::string>("content"), [&](std::string& t) { c.reply_result(search::get_word_count(t)); });
}

void list_codex_entries(Call& c) {
  c.run(c.book("projectPath"), [&](BookRef& b) { c.reply_result(codex::list_codex_entries_command(at(b))); });
}

void read_codex_entry(Call& c) {
  c.run(c.book("projectPath"), c.arg<std::string>("id"),
        [&](BookRef& b, std::string& id) { c.reply_result(codex::read_codex_entry_command(at(b), id)); });
}

void create_codex_entry(Call& c) {
  c.run(c.book("projectPath"), c.arg<codex::CodexKind>("kind"), c.arg<std::string>("name"),
        [&](BookRef& b, auto& k, std::string& n) { c.reply_result(codex::create_codex_entry_command(at(b), k, n)); });
}

void update_codex_entry(Call& c) {
  // An absent body and an empty one are different: the first arrives as no value, the second as a
  // string of length zero. Keep the optional, or the two could no longer be told apart.
  c.run(c.book("projectPath"), c.arg<std::string>("id"), c.arg<codex::CodexMetaPatch>("patch"), c.arg<Text>("body"),
        [&](BookRef& b, std::string& id, auto& patch, Text& body) {
          c.reply_result(codex::update_codex_entry_command(at(b), id, patch, body));
        });
}

void delete_codex_entry(Call& c) {
  c.run(c.book("projectPath"), c.arg<std::string>("id"),
        [&](BookRef& b, std::string& id) { c.reply_result(codex::delete_codex_entry_command(at(b), id)); });
}

void apply_thread_suggestions(Call& c) {
  c.run(c.record_and_book<threads::ApplyThreadSuggestionsArgs>("args"),
        [&](auto& a, BookRef& b) { c.reply_result(threads::apply_thread_suggestions(a, at(b))); });
}

void dismiss_thread_suggestions(Call& c) {
  // Applying and dismissing read the same record type, so only the command's name decides which
  // happens; a mix-up of the two rows would still compile.
  c.run(c.record_and_book<threads::ApplyThreadSuggestionsArgs>("args"),
        [&](auto& a, BookRef& b) { c.reply_result(threads::dismiss_thread_suggestions(a, at(b))); });
}

void apply_thread_suggestions_bulk(Call& c) {
  c.run(c.record_and_book<threads::BulkThreadSuggestionsArgs>("args"),
        [&](auto& a, BookRef& b) { c.reply_result(threads::apply_thread_suggestions_bulk(a, at(b))); });
}

void dismiss_thread_suggestions_bulk(Call& c) {
  c.run(c.record_and_book<threads::BulkThreadSuggestionsArgs>("args"),
        [&](auto& a, BookRef& b) { c.reply_result(threads::dismiss_thread_suggestions_bulk(a, at(b))); });
}

void rename_thread(Call& c) {
  c.run(c.record_and_book<threads::RenameThreadArgs>("args"),
        [&](auto& a, BookRef& b) { c.reply_result(threads::rename_thread(a, at(b))); });
}

void merge_threads(Call& c) {
  c.run(c.record_and_book<threads::MergeThreadsArgs>("args"),
        [&](auto& a, BookRef& b) { c.reply_result(threads::merge_threads(a, at(b))); });
}

void upsert_thread_def(Call& c) {
  c.run(c.record_and_book<threads::UpsertThreadDefArgs>("args"),
        [&](auto& a, BookRef& b) { c.reply_result(threads::upsert_thread_def(a, at(b))); });
}

void delete_thread_def(Call& c) {
  // This command and delete_thread are separate and have their own record types, so one cannot
  // stand in for the other.
  c.run(c.record_and_book<threads::DeleteThreadDefArgs>("args"),
        [&](auto& a, BookRef& b) { c.reply_result(threads::delete_thread_def(a, at(b))); });
}

void delete_thread(Call& c) {
  c.run(c.record_and_book<threads::DeleteThreadArgs>("args"),
        [&](auto& a, BookRef& b) { c.reply_result(threads::delete_thread(a, at(b))); });
}

void list_snapshots(Call& c) {
  c.run(c.book("projectPath"), c.arg<std::string>("file"),
        [&](BookRef& b, std::string& f) { c.reply_result(snapshots::list_snapshots_command(*b, f)); });
}

void read_snapshot(Call& c) {
  // A snapshot is named by its chapter file and its stamp together. Restoring takes the same pair,
  // so what the page used to read a snapshot also serves to restore it.
  c.run(c.book("projectPath"), c.arg<std::string>("file"), c.arg<std::string>("stamp"),
        [&](BookRef& b, std::string& f, std::string& st) {
          c.reply_result(snapshots::read_snapshot_command(*b, f, st));
        });
}

void restore_snapshot(Call& c) {
  c.run(c.book("projectPath"), c.arg<std::string>("file"), c.arg<std::string>("stamp"),
        [&](BookRef& b, std::string& f, std::string& st) {
          c.reply_result(snapshots::restore_snapshot_command(*b, f, st));
        });
}

void search_project(Call& c) {
  c.run(c.book("projectPath"), c.arg<std::string>("query"), c.arg<std::optional<search::SearchOptions>>("options"),
        [&](BookRef& b, std::string& q, auto& o) {
          auto hits = search::search_project(*b, q, o, search::Previews::AroundMatch);
          // The result does not pass through reply_result here, so the error needs its own reply,
          // and the return keeps the code from dereferencing a result that holds no hits.
          if (!hits) return c.reply_error(hits.error());
          c.reply_written(*hits);
        });
}

namespace {
// What a replace tells its call's claim as it writes (none when the dispatcher made none).
std::unique_ptr<search::ReplaceProgress> replace_progress(Call& c) {
  // Both callbacks hold the claim by shared pointer, so it lives at least as long as the progress
  // object that calls it.
  std::shared_ptr<WriteClaim> claim = c.write_claim();
  if (!claim) return nullptr;
  // The order of the two callbacks matters: narrow comes first and release second. They have the
  // same signature, so the compiler would not notice a swap.
  return std::make_unique<search::ReplaceProgress>(search::ReplaceProgress{
      [claim](const std::vector<std::string>& names) { claim->narrow(names); },
      [claim](const std::vector<std::string>& names) { claim->release(names); }});
}
}  // namespace

void replace_project(Call& c) {
  c.run(c.book("projectPath"), c.arg<std::string>("query"), c.arg<std::string>("replacement"),
        c.arg<std::optional<search::SearchOptions>>("options"), c.arg<std::optional<search::ReplaceScope>>("scope"),
        [&](BookRef& b, std::string& q, std::string& r, auto& o, auto& s) {
          // The temporary unique_ptr lives until the end of this full expression, which covers the
          // whole replace, so the raw pointer must not be kept beyond it. It is null when the call
          // has no claim, and the replace then runs without reporting.
          c.reply_result(search::replace_project_command(*b, q, r, o, s, replace_progress(c).get()));
        });
}

void replace_one_match(Call& c) {
  // The two offsets are read as unsigned 64-bit numbers and passed on together with the expected
  // text. The row compares none of them with the chapter, and it makes no ReplaceProgress, so the
  // claim is not narrowed from here.
  c.run(c.book("projectPath"), c.arg<std::string>("file"), c.arg<uint64_t>("matchStart"), c.arg<uint64_t>("matchEnd"),
        c.arg<std::string>("expected"), c.arg<std::string>("replacement"),
        [&](BookRef& b, std::string& f, uint64_t s, uint64_t e, std::string& x, std::string& r) {
          c.reply_result(search::replace_one_match_command(*b, f, s, e, x, r));
        });
}

void read_writing_stats(Call& c) {
  // Reading answers through reply_noting_damage, while the write below uses plain reply_result.
  c.run(c.book("projectPath"), [&](BookRef& b) { reply_noting_damage(c, stats::read_writing_stats_command(*b)); });
}

void write_writing_stats(Call& c) {
  // The page sends the statistics as one whole record, which is converted to WritingStats before
  // the command gets it; this row does not merge it with what was stored.
  c.run(c.book("projectPath"), c.arg<stats::WritingStats>("stats"),
        [&](BookRef& b, auto& s) { c.reply_result(stats::write_writing_stats_command(*b, s)); });
}

}  // namespace tamsel::app::rows
