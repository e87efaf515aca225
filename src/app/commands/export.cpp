// The rows of export and EPUB import.
#include "app/commands/rows.h"
#include "epub_import/epub_import.h"
#include "export/export.h"

namespace tamsel::app::rows {
namespace {
// The "export-progress" event of a long export: {projectPath, done, total}.
exporter::ExportProgress export_progress(Call& c, const std::string& project_path) {
  // The callback holds the shell by pointer and the path by value, so it uses neither the Call nor
  // the caller's string when the exporter reports later.
  Shell* shell = &c.app().shell;
  return [shell, project_path](std::size_t done, std::size_t total) {
    json::Value v = json::Value::object();
    v.add("projectPath", project_path);
    // The unsigned counts are cast to the signed 64-bit form before they enter the JSON; a report
    // of 3 out of 12 becomes done 3, total 12.
    v.add("done", static_cast<int64_t>(done));
    v.add("total", static_cast<int64_t>(total));
    shell->emit("export-progress", std::move(v));
  };
}
}  // namespace

void export_project(Call& c) {
  c.run(c.book("projectPath"), c.arg<std::string>("format"), c.arg<std::optional<std::string>>("pageSize"),
        [&](BookRef& b, std::string& f, std::optional<std::string>& s) {
          c.reply_result(exporter::export_project(*b, f, s, export_progress(c, b.path)));
        });
}

void compile_manuscript(Call& c) {
  // Options and page size may be absent and then go on as empty optionals, so no default is chosen
  // in this row.
  c.run(c.book("projectPath"), c.arg<std::string>("format"), c.arg<std::optional<exporter::CompileOptions>>("options"),
        c.arg<std::optional<std::string>>("pageSize"),
        [&](BookRef& b, std::string& f, auto& o, std::optional<std::string>& s) {
          c.reply_result(exporter::compile_manuscript(*b, f, o, s, export_progress(c, b.path)));
        });
}

void preview_epub(Call& c) {
  c.run(c.arg<std::string>("path"), [&](std::string& p) { c.reply_result(epub_import::preview_epub(p)); });
}

void import_epub_project(Call& c) {
  // Needs no open book: the configuration folder takes its place. The command table puts it in the
  // same lane as create_project and register_project.
  c.run(c.arg<epub_import::ImportEpubArgs>("args"),
        [&](auto& a) { reply_registry(c, epub_import::import_epub_reply(config_dir(), a)); });
}

void check_import_location(Call& c) {
  c.run(c.arg<std::string>("parentDir"), [&](std::string& d) {
    c.reply_result(epub_import::check_import_location(d));
  });
}

}  // namespace tamsel::app::rows
