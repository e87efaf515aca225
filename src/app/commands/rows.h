// The command rows: one function for each command of the table (commands.cpp), defined in
// the file of the subsystem it calls, and what several of them share.
#pragma once

#include "app/dispatch.h"
#include "project/project.h"
#include "settings/app_settings.h"

namespace tamsel::app::rows {

// The application configuration folder, resolved afresh on every use.
const settings::ConfigDir& config_dir();
// The book's folder handle, for the subsystems that take it.
project::BookAt at(const BookRef& b);

// Tells the page where each copy of a damaged recent-projects list was kept aside.
void note_damaged_registry(Call& c);
// Tells the page where each damaged store (settings, statistics, chat threads) was kept.
void note_damaged_files(Call& c);

// The answer of a command of the recent-projects list. A damaged list it found was kept
// aside and read as empty: the page is told where each copy is before the answer comes.
template <class T>
void reply_registry(Call& c, AppResult<T> result) {
  note_damaged_registry(c);
  c.reply_result(std::move(result));
}

// The answer of a command that reads or replaces a store kept aside when damaged
// (settings, statistics, chat threads): the page is told where each damaged file is kept
// before the answer comes.
template <class T>
void reply_noting_damage(Call& c, AppResult<T> result) {
  note_damaged_files(c);
  c.reply_result(std::move(result));
}

// Project storage (project.cpp).
void create_project(Call& c);
void list_projects(Call& c);
void register_project(Call& c);
void unregister_project(Call& c);
void touch_project(Call& c);
void open_project(Call& c);
void inspect_project_file(Call& c);
void recover_project(Call& c);
void watch_project(Call& c);
void stop_watching(Call& c);
void count_chapter_words(Call& c);

// Application shell, settings and keys (settings.cpp).
void confirm_close(Call& c);
void read_app_settings(Call& c);
void write_app_settings(Call& c);
void read_settings(Call& c);
void write_settings(Call& c);
void set_api_key(Call& c);
void delete_api_key(Call& c);
void list_keyed_providers(Call& c);

// Manuscript and story bible (manuscript.cpp): chapters, codex, threads, snapshots,
// search and statistics.
void read_chapter(Call& c);
void save_chapter(Call& c);
void create_chapter(Call& c);
void delete_chapter(Call& c);
void rename_chapter(Call& c);
void set_chapter_status(Call& c);
void reorder_structure(Call& c);
void update_project_metadata(Call& c);
void update_chapter_metadata(Call& c);
void update_corkboard_layout(Call& c);
void update_project_collections(Call& c);
void get_word_count(Call& c);
void list_codex_entries(Call& c);
void read_codex_entry(Call& c);
void create_codex_entry(Call& c);
void update_codex_entry(Call& c);
void delete_codex_entry(Call& c);
void apply_thread_suggestions(Call& c);
void dismiss_thread_suggestions(Call& c);
void apply_thread_suggestions_bulk(Call& c);
void dismiss_thread_suggestions_bulk(Call& c);
void rename_thread(Call& c);
void merge_threads(Call& c);
void upsert_thread_def(Call& c);
void delete_thread_def(Call& c);
void delete_thread(Call& c);
void list_snapshots(Call& c);
void read_snapshot(Call& c);
void restore_snapshot(Call& c);
void search_project(Call& c);
void replace_project(Call& c);
void replace_one_match(Call& c);
void read_writing_stats(Call& c);
void write_writing_stats(Call& c);

// Model access (models.cpp).
void local_ai_status(Call& c);
void local_ai_model_status(Call& c);
void enable_local_gemma(Call& c);
void disable_local_gemma(Call& c);
void delete_local_gemma_model(Call& c);

// Writing assistant (assistant.cpp).
void ai_chat(Call& c);
void ai_command(Call& c);
void cancel_chat(Call& c);
void list_chat_threads(Call& c);
void read_chat_thread(Call& c);
void write_chat_thread(Call& c);
void delete_chat_thread(Call& c);

// Chapter digest, thread, codex and unified extraction (extraction.cpp).
void extract_threads(Call& c);
void estimate_threads_extract_cost(Call& c);
void extract_codex_candidates(Call& c);
void consolidate_codex_candidates(Call& c);
void read_codex_extract_draft(Call& c);
void clear_codex_extract_draft(Call& c);
void apply_codex_extract_decisions(Call& c);
void extract_chapter_unified(Call& c);
void cancel_extraction(Call& c);
void estimate_codex_extract_cost(Call& c);
void estimate_unified_extract_cost(Call& c);

// Export and EPUB import (export.cpp).
void export_project(Call& c);
void compile_manuscript(Call& c);
void preview_epub(Call& c);
void import_epub_project(Call& c);
void check_import_location(Call& c);

// Spelling of the chapter text (spelling.cpp).
void spelling_check(Call& c);
void spelling_accept(Call& c);

// News feed (news.cpp).
void check_news(Call& c);
void acknowledge_news(Call& c);

}  // namespace tamsel::app::rows
