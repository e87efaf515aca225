// The command table: every command the page can call, by name, with its kind, the row that
// reads its arguments and runs it (app/commands/, by subsystem) and its lane.
#include <array>

#include "app/commands/rows.h"
#include "app/dispatch.h"

namespace tamsel::app {
namespace {

constexpr Kind Sy = Kind::Sync;
constexpr Kind As = Kind::Async;
constexpr Kind Qu = Kind::Queued;

const std::array kCommands = std::to_array<Command>({
    // Project storage.
    {"create_project", Sy, rows::create_project, Lane::Registry},
    {"list_projects", Sy, rows::list_projects, Lane::Registry},
    {"register_project", Sy, rows::register_project, Lane::Registry},
    {"unregister_project", Sy, rows::unregister_project, Lane::Registry},
    {"touch_project", Qu, rows::touch_project, Lane::Registry},
    {"open_project", Sy, rows::open_project},
    {"inspect_project_file", Sy, rows::inspect_project_file},
    {"recover_project", Sy, rows::recover_project},
    {"watch_project", Sy, rows::watch_project},
    {"stop_watching", Sy, rows::stop_watching},
    // The opening's count reads the whole book, on a few threads: a task.
    {"count_chapter_words", As, rows::count_chapter_words},
    // Application shell, settings and keys.
    {"confirm_close", Sy, rows::confirm_close},
    {"read_app_settings", Sy, rows::read_app_settings, Lane::Apart},
    {"write_app_settings", Sy, rows::write_app_settings, Lane::Apart},
    {"read_settings", Sy, rows::read_settings},
    {"write_settings", Sy, rows::write_settings},
    {"set_api_key", Sy, rows::set_api_key, Lane::Apart},
    {"delete_api_key", Sy, rows::delete_api_key, Lane::Apart},
    // A call to the credential store over D-Bus (which may first have to start the store):
    // a task, so that the page's first calls at start-up do not wait behind it.
    {"list_keyed_providers", As, rows::list_keyed_providers, Lane::Apart},
    // Manuscript and story bible.
    // A long chapter takes seconds to read: the read runs as a task, after the saves sent
    // before it, and the window keeps answering.
    {"read_chapter", As, rows::read_chapter},
    {"save_chapter", Qu, rows::save_chapter},
    {"create_chapter", Sy, rows::create_chapter},
    {"delete_chapter", Sy, rows::delete_chapter},
    {"rename_chapter", Sy, rows::rename_chapter},
    {"set_chapter_status", Sy, rows::set_chapter_status},
    {"reorder_structure", Sy, rows::reorder_structure},
    {"update_project_metadata", Sy, rows::update_project_metadata},
    {"update_chapter_metadata", Sy, rows::update_chapter_metadata},
    {"update_corkboard_layout", Sy, rows::update_corkboard_layout},
    {"update_project_collections", Sy, rows::update_project_collections},
    {"get_word_count", Sy, rows::get_word_count, Lane::Apart},
    {"list_codex_entries", Sy, rows::list_codex_entries},
    {"read_codex_entry", Sy, rows::read_codex_entry},
    {"create_codex_entry", Sy, rows::create_codex_entry},
    {"update_codex_entry", Sy, rows::update_codex_entry},
    {"delete_codex_entry", Sy, rows::delete_codex_entry},
    {"apply_thread_suggestions", Sy, rows::apply_thread_suggestions},
    {"dismiss_thread_suggestions", Sy, rows::dismiss_thread_suggestions},
    {"apply_thread_suggestions_bulk", Sy, rows::apply_thread_suggestions_bulk},
    {"dismiss_thread_suggestions_bulk", Sy, rows::dismiss_thread_suggestions_bulk},
    {"rename_thread", Sy, rows::rename_thread},
    {"merge_threads", Sy, rows::merge_threads},
    {"upsert_thread_def", Sy, rows::upsert_thread_def},
    {"delete_thread_def", Sy, rows::delete_thread_def},
    {"delete_thread", Sy, rows::delete_thread},
    {"list_snapshots", Sy, rows::list_snapshots},
    {"read_snapshot", Sy, rows::read_snapshot},
    {"restore_snapshot", Sy, rows::restore_snapshot},
    {"search_project", As, rows::search_project},
    {"replace_project", Qu, rows::replace_project},
    {"replace_one_match", Qu, rows::replace_one_match},
    {"read_writing_stats", Sy, rows::read_writing_stats, Lane::Stats},
    {"write_writing_stats", Qu, rows::write_writing_stats, Lane::Stats},
    // Model access.
    {"local_ai_status", Sy, rows::local_ai_status, Lane::Apart},
    {"local_ai_model_status", Sy, rows::local_ai_model_status, Lane::Apart},
    {"enable_local_gemma", As, rows::enable_local_gemma, Lane::Apart},
    {"disable_local_gemma", Sy, rows::disable_local_gemma, Lane::Apart},
    {"delete_local_gemma_model", Sy, rows::delete_local_gemma_model, Lane::Apart},
    // Writing assistant.
    {"ai_chat", As, rows::ai_chat},
    {"ai_command", As, rows::ai_command, Lane::Apart},
    {"cancel_chat", Sy, rows::cancel_chat, Lane::Apart},
    {"list_chat_threads", Sy, rows::list_chat_threads},
    {"read_chat_thread", Sy, rows::read_chat_thread},
    {"write_chat_thread", Sy, rows::write_chat_thread},
    {"delete_chat_thread", Sy, rows::delete_chat_thread},
    // Chapter digest and thread extraction.
    {"extract_threads", As, rows::extract_threads},
    {"estimate_threads_extract_cost", Sy, rows::estimate_threads_extract_cost},
    // Codex and unified extraction.
    {"extract_codex_candidates", As, rows::extract_codex_candidates},
    {"consolidate_codex_candidates", As, rows::consolidate_codex_candidates},
    {"read_codex_extract_draft", Sy, rows::read_codex_extract_draft},
    {"clear_codex_extract_draft", Sy, rows::clear_codex_extract_draft},
    {"apply_codex_extract_decisions", Sy, rows::apply_codex_extract_decisions},
    {"extract_chapter_unified", As, rows::extract_chapter_unified},
    {"cancel_extraction", Sy, rows::cancel_extraction, Lane::Apart},
    {"estimate_codex_extract_cost", Sy, rows::estimate_codex_extract_cost},
    {"estimate_unified_extract_cost", Sy, rows::estimate_unified_extract_cost},
    // Export and EPUB import.
    // Exports run as tasks, so that the window answers while a long book is written.
    {"export_project", As, rows::export_project},
    {"compile_manuscript", As, rows::compile_manuscript},
    // Reading a book can take seconds: both run as tasks, so the window keeps answering.
    {"preview_epub", As, rows::preview_epub, Lane::Apart},
    {"import_epub_project", As, rows::import_epub_project, Lane::Registry},
    {"check_import_location", Sy, rows::check_import_location, Lane::Apart},
    // Spelling of the chapter text.
    {"spelling_check", As, rows::spelling_check, Lane::Apart},
    {"spelling_accept", Sy, rows::spelling_accept, Lane::Apart},
    // News feed.
    {"check_news", As, rows::check_news, Lane::Apart},
    {"acknowledge_news", As, rows::acknowledge_news, Lane::Apart},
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
