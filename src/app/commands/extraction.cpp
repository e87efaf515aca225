// The rows of the chapter digest and the thread, codex and unified extraction runs.
#include "app/commands/rows.h"
#include "extract_runs/codex_runs.h"
#include "extract_runs/thread_pass.h"

namespace tamsel::app::rows {
namespace {
// What the extraction runs take of the application's services.
extract_runs::ExtractHost extract_host(App& app) {
  // Each run gets a host of its own, filled from the services. A service that a run newly needs
  // must be added here, since the runs are not handed the App.
  extract_runs::ExtractHost host;
  host.emit = app.services.emit;
  host.api_key = app.services.api_key;
  host.local.ensure = app.services.ensure_local_runtime;
  host.local.restart = app.services.restart_local_runtime;
  return host;
}
}  // namespace

void extract_threads(Call& c) {
  // record_and_book gives the record first and the book second, the reverse of the rows that begin
  // with c.book, so the lambda's parameters must keep this order.
  c.run(c.record_and_book<extract_runs::ExtractThreadsArgs>("args"), [&](auto& a, BookRef& b) {
    c.reply_result(extract_runs::extract_threads(extract_host(c.app()), c.state().extraction_cancel.flag, a, at(b)));
  });
}

void estimate_threads_extract_cost(Call& c) {
  // An estimate is given no host, so it has no service for fetching a key, starting the local
  // model or sending events.
  c.run(c.record_and_book<extract_runs::ExtractThreadsArgs>("args"),
        [&](auto& a, BookRef& b) { c.reply_result(extract_runs::estimate_threads_extract_cost(a, at(b))); });
}

void extract_codex_candidates(Call& c) {
  c.run(c.record_and_book<extract_runs::ExtractCodexArgs>("args"), [&](auto& a, BookRef& b) {
    c.reply_result(extract_runs::extract_codex_candidates(extract_host(c.app()), c.state().extraction_cancel.flag, a, at(b)));
  });
}

void consolidate_codex_candidates(Call& c) {
  c.run(c.record_and_book<extract_runs::ConsolidateCodexArgs>("args"),
        [&](auto& a, BookRef& b) {
          // No cancel flag is passed here, unlike in the three extract rows, so cancel_extraction
          // does not reach a consolidation.
          c.reply_result(extract_runs::consolidate_codex_candidates(extract_host(c.app()), a, at(b)));
        });
}

void read_codex_extract_draft(Call& c) {
  c.run(c.book("projectPath"), [&](BookRef& b) { c.reply_result(extract_runs::read_codex_extract_draft(at(b))); });
}

void clear_codex_extract_draft(Call& c) {
  // The draft id is required, so a clear has to name the draft it means, while reading one needs
  // only the book.
  c.run(c.book("projectPath"), c.arg<std::string>("draftId"),
        [&](BookRef& b, std::string& id) { c.reply_result(extract_runs::clear_codex_extract_draft(at(b), id)); });
}

void apply_codex_extract_decisions(Call& c) {
  c.run(c.record_and_book<extract_runs::ApplyCodexExtractArgs>("args"),
        [&](auto& a, BookRef& b) { c.reply_result(extract_runs::apply_codex_extract_decisions(a, at(b))); });
}

void extract_chapter_unified(Call& c) {
  c.run(c.record_and_book<extract_runs::ExtractUnifiedArgs>("args"), [&](auto& a, BookRef& b) {
    c.reply_result(extract_runs::run_unified_extraction(extract_host(c.app()), c.state().extraction_cancel.flag, a, at(b)));
  });
}

void cancel_extraction(Call& c) {
  // Setting the flag is all that happens: the reply does not wait for a run to stop, and since the
  // flag is shared, the request cannot single out one run or one book. No row here sets it back to
  // false.
  c.state().extraction_cancel.flag.store(true);
  c.reply(json::Value());
}

void estimate_codex_extract_cost(Call& c) {
  c.run(c.record_and_book<extract_runs::ExtractCodexArgs>("args"),
        [&](auto& a, BookRef& b) { c.reply_result(extract_runs::estimate_codex_extract_cost(a, at(b))); });
}

void estimate_unified_extract_cost(Call& c) {
  // This estimate has a record type of its own, while the codex and thread estimates read the same
  // record as the runs they belong to.
  c.run(c.record_and_book<extract_runs::EstimateUnifiedArgs>("args"),
        [&](auto& a, BookRef& b) { c.reply_result(extract_runs::estimate_unified_extract_cost(a, at(b))); });
}

}  // namespace tamsel::app::rows
