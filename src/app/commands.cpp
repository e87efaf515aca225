// The command table: every command the page can call, with its kind and its arguments
// read in order.
#include <algorithm>
#include <array>
#include <memory>

#include "app/close.h"
#include "app/dispatch.h"
#include "assistant/assistant.h"
#include "assistant/evidence.h"
#include "assistant/text_ops.h"
#include "chapters/chapters.h"
#include "codex/codex.h"
#include "core/allocator.h"
#include "epub_import/epub_import.h"
#include "export/export.h"
#include "extract_runs/codex_runs.h"
#include "extract_runs/thread_pass.h"
#include "keyring/secret_service.h"
#include "news/news.h"
#include "local_ai/local_ai.h"
#include "project/damaged_book.h"
#include "core/damaged_copies.h"
#include "project/chapter_texts.h"
#include "project/project_commands.h"
#include "search/search.h"
#include "settings/api_keys.h"
#include "settings/app_settings.h"
#include "settings/project_settings.h"
#include "snapshots/snapshots.h"
#include "spelling/spelling.h"
#include "stats/stats.h"
#include "threads/threads.h"

namespace tamsel::app {
namespace {

// The application configuration folder, resolved afresh on every use.
const settings::ConfigDir& config_dir() {
  static const settings::ConfigDir dir = settings::resolve_app_config_dir;
  return dir;
}
// The "export-progress" event of a long export: {projectPath, done, total}.
exporter::ExportProgress export_progress(Call& c, const std::string& project_path) {
  Shell* shell = &c.app().shell;
  return [shell, project_path](std::size_t done, std::size_t total) {
    json::Value v = json::Value::object();
    v.add("projectPath", project_path);
    v.add("done", static_cast<int64_t>(done));
    v.add("total", static_cast<int64_t>(total));
    shell->emit("export-progress", std::move(v));
  };
}
// The news commands' folder and feed address (the built-in one; test builds may replace it).
news::NewsContext news_context() { return {config_dir(), news::default_news_fetch_config()}; }
// What the chat takes from the application's services, and a thread of its own for each
// streamed answer.
assistant::ChatServices chat_services(Call& c) {
  const Services& app = c.app().services;
  assistant::ChatServices s;
  s.api_key = app.api_key;
  s.ensure_local_runtime = app.ensure_local_runtime;
  s.prepare_evidence = assistant::prepare_veyra_evidence;
  assistant::ChatCancel* cancel = &c.state().chat_cancel;
  Runtime* tasks = &c.app().runtime;
  s.start_stream = [emit = assistant::EmitFn(app.emit), cancel, tasks](assistant::ChatServices::StreamStart start) {
    auto held = std::make_shared<assistant::ChatServices::StreamStart>(std::move(start));
    const bool started = tasks->spawn([emit, cancel, held](std::stop_token stop) {
      assistant::ChatStreamEnv env;
      env.emit = emit;
      env.cancel = cancel;
      env.stop = std::move(stop);
      assistant::run_chat_stream(env, std::move(*held));
    });
    if (!started) assistant::emit_stream_error(emit, held->id, "the stream could not be started");
  };
  return s;
}
// What the one-shot text operations take of the application's services.
assistant::CommandServices command_services(Call& c) {
  const Services& app = c.app().services;
  assistant::CommandServices s;
  s.api_key = app.api_key;
  s.ensure_local_runtime = app.ensure_local_runtime;
  s.emit = app.emit;
  s.tasks = &c.app().runtime;
  return s;
}
// The book's folder handle, for the subsystems that take it.
project::BookAt at(const BookRef& b) { return project::BookAt(b->folder()); }
constexpr Kind Sy = Kind::Sync;
constexpr Kind As = Kind::Async;
constexpr Kind Qu = Kind::Queued;

// What a replace tells its call's claim as it writes (none when the dispatcher made none).
std::unique_ptr<search::ReplaceProgress> replace_progress(Call& c) {
  std::shared_ptr<WriteClaim> claim = c.write_claim();
  if (!claim) return nullptr;
  return std::make_unique<search::ReplaceProgress>(search::ReplaceProgress{
      [claim](const std::vector<std::string>& names) { claim->narrow(names); },
      [claim](const std::vector<std::string>& names) { claim->release(names); }});
}

// confirm_close: sets the flag and closes the calling window at once.
void confirm_close(Call& c) {
  c.app().close_confirmed->store(true);
  c.app().shell.destroy_window(c.window());
  c.reply(json::Value());
}

// The answer of a command of the recent-projects list. A damaged list it found was kept
// aside and read as empty: the page is told where each copy is before the answer comes.
template <class T>
void reply_registry(Call& c, AppResult<T> result) {
  for (const auto& copy : project::take_damaged_registry_copies()) {
    json::Value payload = json::Value::object();
    payload.add("copy", json::Value(copy.string()));
    c.app().shell.emit("projects-registry-damaged", std::move(payload));
  }
  c.reply_result(std::move(result));
}

// The answer of a command that reads or replaces a store kept aside when damaged
// (settings, statistics, chat threads): the page is told where each damaged file is kept
// before the answer comes.
template <class T>
void reply_noting_damage(Call& c, AppResult<T> result) {
  for (const auto& d : fs::take_damaged_copies()) {
    json::Value payload = json::Value::object();
    payload.add("file", json::Value(d.file.string()));
    payload.add("copy", json::Value(d.copy.string()));
    c.app().shell.emit("file-damaged", std::move(payload));
  }
  c.reply_result(std::move(result));
}

// The local runtime's view of the application: the shell's events and the XDG folders.
const local_ai::LocalAiHost& local_ai_host(Call& c) { return c.app().services.local_ai; }

// What the extraction runs take of the application's services.
extract_runs::ExtractHost extract_host(App& app) {
  extract_runs::ExtractHost host;
  host.emit = app.services.emit;
  host.api_key = app.services.api_key;
  host.local.ensure = app.services.ensure_local_runtime;
  host.local.restart = app.services.restart_local_runtime;
  return host;
}

const std::array kCommands = std::to_array<Command>({
    // Project storage.
    {"create_project", Sy, [](Call& c) { auto a = c.record<project::CreateProjectArgs>("args"); if (c.ok()) reply_registry(c, project::create_project(config_dir(), *a)); }, Lane::Registry},
    {"list_projects", Sy, [](Call& c) { reply_registry(c, project::list_projects(config_dir())); }, Lane::Registry},
    {"register_project", Sy, [](Call& c) { auto p = c.text("path"); if (c.ok()) reply_registry(c, project::register_project(config_dir(), p)); }, Lane::Registry},
    {"unregister_project", Sy, [](Call& c) { auto p = c.text("path"); if (c.ok()) reply_registry(c, project::unregister_project(config_dir(), p)); }, Lane::Registry},
    {"touch_project", Qu, [](Call& c) {
       auto p = c.text("path");
       if (!c.ok()) return;
       // The book held open is counted through its own texts, which the opening's count
       // reads too.
       auto held = c.state().session.held();
       if (held) {
         if (auto named = held->named_by(p); !named || !*named) held.reset();
       }
       const auto texts = held ? std::optional(held->book_texts()) : std::nullopt;
       reply_registry(c, project::touch_project(config_dir(), p, texts ? &*texts : nullptr));
     }, Lane::Registry},
    {"open_project", Sy, [](Call& c) {
       auto p = c.text("path");
       if (!c.ok()) return;
       if (auto checked = project::check_openable_project(p); !checked) return c.reply_error(checked.error());
       // The book is opened here once, and its project.json read through that opening:
       // the record and every later command that names the book come from one folder,
       // refused once the path leads elsewhere. It is held until it closes.
       auto book = c.state().session.opening(p);
       if (!book) return c.reply_error(book.error());
       auto r = project::open_project_record((*book)->folder(), p);
       if (!r) {
         // A project.json that cannot be read: the reply says which file, why, and what is
         // left to open the book from (the page offers it: recover_project).
         if (auto damage = project::inspect_project_file((*book)->folder())) return c.reply_error(project::damaged_project_error(*damage));
         return c.reply_error(r.error());
       }
       c.state().session.hold(*book);
       // The texts that writers killed midway left beside the book's chapters go into its
       // history before anything else writes there.
       chapters::keep_left_chapter_texts(**book, r->structure);
       // Chapter files no structure entry names come with the reply, for the page to list.
       const auto unnamed = project::unnamed_chapter_files((*book)->folder(), *r);
       std::string text = project::project_to_reply_json(*r);
       if (!unnamed.empty()) {
         text.pop_back();
         text += ",\"unnamed_files\":" + json::write(json::encode(unnamed)) + "}";
       }
       c.reply_text(std::move(text), [&] {
         json::Value v = project::project_to_value(*r);
         v.add("path", p);
         if (!unnamed.empty()) v.add("unnamed_files", json::encode(unnamed));
         return v;
       });
     }},
    {"inspect_project_file", Sy, [](Call& c) { auto p = c.text("path"); if (c.ok()) c.reply_result(project::inspect_project_file_command(p)); }},
    {"recover_project", Sy, [](Call& c) { auto p = c.text("path"); if (c.ok()) c.reply_result(project::recover_project(p)); }},
    {"watch_project", Sy, [](Call& c) {
       auto p = c.text("path");
       if (!c.ok()) return;
       // The page watches the book it opens: what was held of another book goes. A path
       // that names the held book but leads elsewhere now is refused.
       if (auto held = c.state().session.held())
         if (auto named = held->named_by(p); !named) return c.reply_error(named.error());
       auto held = c.state().session.open(p);
       // The watcher of a book belongs to it and goes with it; the slot of the state only
       // watches what is not a book (its command answers why).
       project::WatcherState& watcher =
           held ? (*held)->watcher.get([&] {
             return std::make_shared<project::WatcherState>((*held)->notifier_factory());
           })
                : c.state().watcher;
       if (held) (void)project::stop_watching(c.state().watcher);
       c.reply_result(project::watch_project(c.app().services.emit, watcher, p));
     }},
    {"stop_watching", Sy, [](Call& c) {
       c.state().session.close();
       c.reply_result(project::stop_watching(c.state().watcher));
     }},
    // The opening's count reads the whole book on a few threads (once, for the book held
    // open): what the reads and the project file passed through goes back to the system.
    {"count_chapter_words", As, [](Call& c) {
       auto b = c.book("projectPath");
       if (!c.ok()) return;
       c.reply_result(project::count_chapter_words(b->book_texts()));
       core::give_free_memory_back();
     }},
    // Application shell, settings and keys.
    {"confirm_close", Sy, confirm_close},
    {"read_app_settings", Sy, [](Call& c) { reply_noting_damage(c, settings::read_app_settings(config_dir())); }, Lane::Apart},
    {"write_app_settings", Sy, [](Call& c) { auto v = c.record<settings::AppSettings>("settings"); if (c.ok()) c.reply_result(settings::write_app_settings(config_dir(), std::move(*v))); }, Lane::Apart},
    {"read_settings", Sy, [](Call& c) { auto b = c.book("projectPath"); if (c.ok()) reply_noting_damage(c, settings::read_settings(b->folder())); }},
    {"write_settings", Sy, [](Call& c) { auto b = c.book("projectPath"); auto v = c.record<settings::ProjectSettings>("settings"); if (c.ok()) c.reply_result(settings::write_settings(b->folder(), *v)); }},
    {"set_api_key", Sy, [](Call& c) { auto p = c.text("provider"); auto k = c.text("key"); if (c.ok()) c.reply_result(settings::set_api_key(keyring::secret_service(), p, k)); }, Lane::Apart},
    {"delete_api_key", Sy, [](Call& c) { auto p = c.text("provider"); if (c.ok()) c.reply_result(settings::delete_api_key(keyring::secret_service(), p)); }, Lane::Apart},
    // A call to the credential store over D-Bus (which may first have to start the store):
    // a task, so that the page's first calls at start-up do not wait behind it.
    {"list_keyed_providers", As, [](Call& c) { c.reply_result(settings::list_keyed_providers(keyring::secret_service())); }, Lane::Apart},
    // Manuscript and story bible.
    // A long chapter takes seconds to read: the read runs as a task, after the saves sent
    // before it, and the window keeps answering.
    {"read_chapter", As, [](Call& c) { auto b = c.book("projectPath"); auto f = c.text("path"); if (c.ok()) { c.reply_result(chapters::read_chapter(*b, f)); } }},
    {"save_chapter", Qu, [](Call& c) { auto b = c.book("projectPath"); auto f = c.text("path"); auto t = c.text("content"); auto base = c.opt_text("base"); if (c.ok()) { c.reply_result(chapters::save_chapter(*b, f, t, base)); } }},
    {"create_chapter", Sy, [](Call& c) { auto b = c.book("projectPath"); auto t = c.text("title"); auto a = c.opt_text("after"); if (c.ok()) c.reply_result(chapters::create_chapter(at(b), t, a)); }},
    {"delete_chapter", Sy, [](Call& c) { auto b = c.book("projectPath"); auto f = c.text("file"); if (c.ok()) c.reply_result(chapters::delete_chapter(at(b), f)); }},
    {"rename_chapter", Sy, [](Call& c) { auto b = c.book("projectPath"); auto f = c.text("file"); auto t = c.text("newTitle"); if (c.ok()) c.reply_result(chapters::rename_chapter(at(b), f, t)); }},
    {"set_chapter_status", Sy, [](Call& c) { auto b = c.book("projectPath"); auto f = c.text("file"); auto st = c.record<project::ChapterStatus>("status"); if (c.ok()) c.reply_result(chapters::set_chapter_status(at(b), f, *st)); }},
    {"reorder_structure", Sy, [](Call& c) { auto b = c.book("projectPath"); auto v = c.value("newStructure"); if (c.ok()) c.reply_result(chapters::reorder_structure(at(b), v)); }},
    {"update_project_metadata", Sy, [](Call& c) {
       auto b = c.book("projectPath");
       chapters::ProjectMetadataUpdate u;
       u.title = c.opt_text("title");
       u.author = c.opt_text("author");
       u.description = c.opt_text("description");
       u.language = c.opt_text("language");
       u.notes = c.opt_text("notes");
       u.genre = c.opt_text("genre");
       u.logline = c.opt_text("logline");
       u.target_word_count = c.opt_u32("targetWordCount");
       u.pov = c.opt_text("pov");
       u.tense = c.opt_text("tense");
       u.beats_framework = c.opt_text("beatsFramework");
       if (c.ok()) c.reply_result(chapters::update_project_metadata(at(b), u));
     }},
    {"update_chapter_metadata", Sy, [](Call& c) { auto b = c.book("projectPath"); auto f = c.text("file"); auto patch = c.record<chapters::ChapterMetaPatch>("patch"); if (c.ok()) c.reply_result(chapters::update_chapter_metadata(at(b), f, *patch)); }},
    {"update_corkboard_layout", Sy, [](Call& c) { auto b = c.book("projectPath"); auto l = c.record<chapters::CorkboardLayoutArg>("layout"); if (c.ok()) c.reply_result(chapters::update_corkboard_layout(at(b), *l)); }},
    {"update_project_collections", Sy, [](Call& c) { auto b = c.book("projectPath"); auto l = c.record<std::vector<project::ProjectCollection>>("collections"); if (c.ok()) c.reply_result(chapters::update_project_collections(at(b), *l)); }},
    {"get_word_count", Sy, [](Call& c) { auto t = c.text("content"); if (c.ok()) c.reply_result(search::get_word_count(t)); }, Lane::Apart},
    {"list_codex_entries", Sy, [](Call& c) { auto b = c.book("projectPath"); if (c.ok()) c.reply_result(codex::list_codex_entries_command(at(b))); }},
    {"read_codex_entry", Sy, [](Call& c) { auto b = c.book("projectPath"); auto id = c.text("id"); if (c.ok()) c.reply_result(codex::read_codex_entry_command(at(b), id)); }},
    {"create_codex_entry", Sy, [](Call& c) { auto b = c.book("projectPath"); auto k = c.record<codex::CodexKind>("kind"); auto n = c.text("name"); if (c.ok()) c.reply_result(codex::create_codex_entry_command(at(b), *k, n)); }},
    {"update_codex_entry", Sy, [](Call& c) { auto b = c.book("projectPath"); auto id = c.text("id"); auto patch = c.record<codex::CodexMetaPatch>("patch"); auto body = c.opt_text("body"); if (c.ok()) c.reply_result(codex::update_codex_entry_command(at(b), id, *patch, body)); }},
    {"delete_codex_entry", Sy, [](Call& c) { auto b = c.book("projectPath"); auto id = c.text("id"); if (c.ok()) c.reply_result(codex::delete_codex_entry_command(at(b), id)); }},
    {"apply_thread_suggestions", Sy, [](Call& c) { auto a = c.record<threads::ApplyThreadSuggestionsArgs>("args"); if (!c.ok()) return; auto b = c.book_at(a->project_path); if (c.ok()) c.reply_result(threads::apply_thread_suggestions(*a, at(b))); }},
    {"dismiss_thread_suggestions", Sy, [](Call& c) { auto a = c.record<threads::ApplyThreadSuggestionsArgs>("args"); if (!c.ok()) return; auto b = c.book_at(a->project_path); if (c.ok()) c.reply_result(threads::dismiss_thread_suggestions(*a, at(b))); }},
    {"apply_thread_suggestions_bulk", Sy, [](Call& c) { auto a = c.record<threads::BulkThreadSuggestionsArgs>("args"); if (!c.ok()) return; auto b = c.book_at(a->project_path); if (c.ok()) c.reply_result(threads::apply_thread_suggestions_bulk(*a, at(b))); }},
    {"dismiss_thread_suggestions_bulk", Sy, [](Call& c) { auto a = c.record<threads::BulkThreadSuggestionsArgs>("args"); if (!c.ok()) return; auto b = c.book_at(a->project_path); if (c.ok()) c.reply_result(threads::dismiss_thread_suggestions_bulk(*a, at(b))); }},
    {"rename_thread", Sy, [](Call& c) { auto a = c.record<threads::RenameThreadArgs>("args"); if (!c.ok()) return; auto b = c.book_at(a->project_path); if (c.ok()) c.reply_result(threads::rename_thread(*a, at(b))); }},
    {"merge_threads", Sy, [](Call& c) { auto a = c.record<threads::MergeThreadsArgs>("args"); if (!c.ok()) return; auto b = c.book_at(a->project_path); if (c.ok()) c.reply_result(threads::merge_threads(*a, at(b))); }},
    {"upsert_thread_def", Sy, [](Call& c) { auto a = c.record<threads::UpsertThreadDefArgs>("args"); if (!c.ok()) return; auto b = c.book_at(a->project_path); if (c.ok()) c.reply_result(threads::upsert_thread_def(*a, at(b))); }},
    {"delete_thread_def", Sy, [](Call& c) { auto a = c.record<threads::DeleteThreadDefArgs>("args"); if (!c.ok()) return; auto b = c.book_at(a->project_path); if (c.ok()) c.reply_result(threads::delete_thread_def(*a, at(b))); }},
    {"delete_thread", Sy, [](Call& c) { auto a = c.record<threads::DeleteThreadArgs>("args"); if (!c.ok()) return; auto b = c.book_at(a->project_path); if (c.ok()) c.reply_result(threads::delete_thread(*a, at(b))); }},
    {"list_snapshots", Sy, [](Call& c) { auto b = c.book("projectPath"); auto f = c.text("file"); if (c.ok()) { c.reply_result(snapshots::list_snapshots_command(*b, f)); } }},
    {"read_snapshot", Sy, [](Call& c) { auto b = c.book("projectPath"); auto f = c.text("file"); auto st = c.text("stamp"); if (c.ok()) c.reply_result(snapshots::read_snapshot_command(*b, f, st)); }},
    {"restore_snapshot", Sy, [](Call& c) { auto b = c.book("projectPath"); auto f = c.text("file"); auto st = c.text("stamp"); if (c.ok()) { c.reply_result(snapshots::restore_snapshot_command(*b, f, st)); } }},
    {"search_project", As, [](Call& c) { auto b = c.book("projectPath"); auto q = c.text("query"); auto o = c.record<search::SearchOptions>("options", true); if (!c.ok()) return; auto hits = search::search_project(*b, q, o, search::Previews::AroundMatch); if (!hits) return c.reply_error(hits.error()); c.reply_written(*hits); }},
    {"replace_project", Qu, [](Call& c) { auto b = c.book("projectPath"); auto q = c.text("query"); auto r = c.text("replacement"); auto o = c.record<search::SearchOptions>("options", true); auto s = c.record<search::ReplaceScope>("scope", true); if (c.ok()) c.reply_result(search::replace_project_command(*b, q, r, o, s, replace_progress(c).get())); }},
    {"replace_one_match", Qu, [](Call& c) { auto b = c.book("projectPath"); auto f = c.text("file"); auto s = c.u64("matchStart"); auto e = c.u64("matchEnd"); auto x = c.text("expected"); auto r = c.text("replacement"); if (c.ok()) c.reply_result(search::replace_one_match_command(*b, f, s, e, x, r)); }},
    {"read_writing_stats", Sy, [](Call& c) { auto b = c.book("projectPath"); if (c.ok()) reply_noting_damage(c, stats::read_writing_stats_command(*b)); }, Lane::Stats},
    {"write_writing_stats", Qu, [](Call& c) { auto b = c.book("projectPath"); auto s = c.record<stats::WritingStats>("stats"); if (c.ok()) c.reply_result(stats::write_writing_stats_command(*b, *s)); }, Lane::Stats},
    // Model access.
    {"local_ai_status", Sy, [](Call& c) { c.reply_result(local_ai::local_ai_status(local_ai_host(c), c.state().local_ai)); }, Lane::Apart},
    {"local_ai_model_status", Sy, [](Call& c) { auto m = c.text("model"); if (c.ok()) c.reply_result(local_ai::local_ai_model_status(local_ai_host(c), c.state().local_ai, m)); }, Lane::Apart},
    {"enable_local_gemma", As, [](Call& c) { auto m = c.opt_text("model"); if (c.ok()) c.reply_result(local_ai::enable_local_gemma(local_ai_host(c), c.state().local_ai, m)); }, Lane::Apart},
    {"disable_local_gemma", Sy, [](Call& c) { c.reply_result(local_ai::disable_local_gemma(local_ai_host(c), c.state().local_ai)); }, Lane::Apart},
    {"delete_local_gemma_model", Sy, [](Call& c) { auto m = c.text("model"); if (c.ok()) c.reply_result(local_ai::delete_local_gemma_model(local_ai_host(c), c.state().local_ai, m)); }, Lane::Apart},
    // Writing assistant.
    {"ai_chat", As, [](Call& c) {
       auto p = c.text("projectPath");
       auto m = c.record<std::vector<assistant::ChatInMessage>>("messages");
       auto prov = c.text("provider");
       auto model = c.text("model");
       auto ctx = c.record<assistant::VeyraActiveContext>("activeContext", true);
       if (!c.ok()) return;
       auto b = c.book_at(p);
       if (c.ok()) c.reply_result(assistant::ai_chat(chat_services(c), at(b), p, *m, prov, model, ctx));
     }},
    {"ai_command", As, [](Call& c) {
       auto cmd = c.text("command");
       auto text = c.text("text");
       auto ctx = c.opt_text("context");
       auto prov = c.text("provider");
       auto model = c.text("model");
       if (c.ok()) c.reply_result(assistant::ai_command(command_services(c), cmd, text, ctx, prov, model));
     }, Lane::Apart},
    {"cancel_chat", Sy, [](Call& c) { auto id = c.text("id"); if (!c.ok()) return; assistant::cancel_chat(c.state().chat_cancel, id); c.reply(json::Value()); }, Lane::Apart},
    {"list_chat_threads", Sy, [](Call& c) { auto b = c.book("projectPath"); if (c.ok()) c.reply_result(assistant::list_chat_threads(b->folder())); }},
    {"read_chat_thread", Sy, [](Call& c) { auto b = c.book("projectPath"); auto id = c.text("id"); if (c.ok()) c.reply_result(assistant::read_chat_thread(b->folder(), id)); }},
    {"write_chat_thread", Sy, [](Call& c) { auto b = c.book("projectPath"); auto t = c.record<assistant::ChatThread>("thread"); if (c.ok()) reply_noting_damage(c, assistant::write_chat_thread(b->folder(), std::move(*t))); }},
    {"delete_chat_thread", Sy, [](Call& c) { auto b = c.book("projectPath"); auto id = c.text("id"); if (c.ok()) c.reply_result(assistant::delete_chat_thread(b->folder(), id)); }},
    // Chapter digest and thread extraction.
    {"extract_threads", As, [](Call& c) { auto a = c.record<extract_runs::ExtractThreadsArgs>("args"); if (!c.ok()) return; auto b = c.book_at(a->project_path); if (c.ok()) c.reply_result(extract_runs::extract_threads(extract_host(c.app()), c.state().extraction_cancel.flag, *a, at(b))); }},
    {"estimate_threads_extract_cost", Sy, [](Call& c) { auto a = c.record<extract_runs::ExtractThreadsArgs>("args"); if (!c.ok()) return; auto b = c.book_at(a->project_path); if (c.ok()) c.reply_result(extract_runs::estimate_threads_extract_cost(*a, at(b))); }},
    // Codex and unified extraction.
    {"extract_codex_candidates", As, [](Call& c) { auto a = c.record<extract_runs::ExtractCodexArgs>("args"); if (!c.ok()) return; auto b = c.book_at(a->project_path); if (c.ok()) c.reply_result(extract_runs::extract_codex_candidates(extract_host(c.app()), c.state().extraction_cancel.flag, *a, at(b))); }},
    {"consolidate_codex_candidates", As, [](Call& c) { auto a = c.record<extract_runs::ConsolidateCodexArgs>("args"); if (!c.ok()) return; auto b = c.book_at(a->project_path); if (c.ok()) c.reply_result(extract_runs::consolidate_codex_candidates(extract_host(c.app()), *a, at(b))); }},
    {"read_codex_extract_draft", Sy, [](Call& c) { auto b = c.book("projectPath"); if (c.ok()) c.reply_result(extract_runs::read_codex_extract_draft(at(b))); }},
    {"clear_codex_extract_draft", Sy, [](Call& c) { auto b = c.book("projectPath"); auto id = c.text("draftId"); if (c.ok()) c.reply_result(extract_runs::clear_codex_extract_draft(at(b), id)); }},
    {"apply_codex_extract_decisions", Sy, [](Call& c) { auto a = c.record<extract_runs::ApplyCodexExtractArgs>("args"); if (!c.ok()) return; auto b = c.book_at(a->project_path); if (c.ok()) c.reply_result(extract_runs::apply_codex_extract_decisions(*a, at(b))); }},
    {"extract_chapter_unified", As, [](Call& c) { auto a = c.record<extract_runs::ExtractUnifiedArgs>("args"); if (!c.ok()) return; auto b = c.book_at(a->project_path); if (c.ok()) c.reply_result(extract_runs::run_unified_extraction(extract_host(c.app()), c.state().extraction_cancel.flag, *a, at(b))); }},
    {"cancel_extraction", Sy, [](Call& c) { c.state().extraction_cancel.flag.store(true); c.reply(json::Value()); }, Lane::Apart},
    {"estimate_codex_extract_cost", Sy, [](Call& c) { auto a = c.record<extract_runs::ExtractCodexArgs>("args"); if (!c.ok()) return; auto b = c.book_at(a->project_path); if (c.ok()) c.reply_result(extract_runs::estimate_codex_extract_cost(*a, at(b))); }},
    {"estimate_unified_extract_cost", Sy, [](Call& c) { auto a = c.record<extract_runs::EstimateUnifiedArgs>("args"); if (!c.ok()) return; auto b = c.book_at(a->project_path); if (c.ok()) c.reply_result(extract_runs::estimate_unified_extract_cost(*a, at(b))); }},
    // Export and EPUB import.
    // Exports run as tasks, so that the window answers while a long book is written.
    {"export_project", As, [](Call& c) { auto b = c.book("projectPath"); auto f = c.text("format"); auto s = c.opt_text("pageSize"); if (c.ok()) c.reply_result(exporter::export_project(*b, f, s, export_progress(c, b.path))); }},
    {"compile_manuscript", As, [](Call& c) { auto b = c.book("projectPath"); auto f = c.text("format"); auto o = c.record<exporter::CompileOptions>("options", true); auto s = c.opt_text("pageSize"); if (c.ok()) c.reply_result(exporter::compile_manuscript(*b, f, o, s, export_progress(c, b.path))); }},
    // Reading a book can take seconds: both run as tasks, so the window keeps answering.
    {"preview_epub", As, [](Call& c) { auto p = c.text("path"); if (c.ok()) c.reply_result(epub_import::preview_epub(p)); }, Lane::Apart},
    {"import_epub_project", As, [](Call& c) { auto a = c.record<epub_import::ImportEpubArgs>("args"); if (c.ok()) reply_registry(c, epub_import::import_epub_reply(config_dir(), *a)); }, Lane::Registry},
    {"check_import_location", Sy, [](Call& c) { auto d = c.text("parentDir"); if (c.ok()) c.reply_result(epub_import::check_import_location(d)); }, Lane::Apart},
    // Spelling of the chapter text.
    {"spelling_check", As, [](Call& c) { auto w = c.record<std::vector<std::string>>("words"); if (c.ok()) c.reply_result(spelling::check_words(*w)); }, Lane::Apart},
    {"spelling_accept", Sy, [](Call& c) { auto w = c.text("word"); if (c.ok()) c.reply_result(spelling::accept_word(w)); }, Lane::Apart},
    // News feed.
    {"check_news", As, [](Call& c) { c.reply_result(news::check_news(news_context(), c.state().news_lock)); }, Lane::Apart},
    {"acknowledge_news", As, [](Call& c) { auto id = c.text("eventId"); if (c.ok()) c.reply_result(news::acknowledge_news(news_context(), c.state().news_lock, id)); }, Lane::Apart},
});

}  // namespace

std::span<const Command> command_table() { return kCommands; }

const Command* find_command(std::string_view name) {
  for (std::span<const Command> table : {command_table(), shell_operation_table()})
    for (const Command& c : table)
      if (c.name == name) return &c;
  return nullptr;
}

std::vector<std::string> main_window_permissions() {
  std::vector<std::string> names;
  for (const Command& c : shell_operation_table())
    if (c.access == Access::MainWindow) names.emplace_back(c.name);
  return names;
}

}  // namespace tamsel::app
