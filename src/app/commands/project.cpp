// The rows of project storage: the recent-projects list, opening, watching and counting a
// book.
#include "app/commands/rows.h"
#include "chapters/chapters.h"
#include "core/allocator.h"
#include "project/chapter_texts.h"
#include "project/damaged_book.h"
#include "project/project_commands.h"

namespace tamsel::app::rows {

void create_project(Call& c) {
  c.run(c.arg<project::CreateProjectArgs>("args"), [&](auto& a) {
    reply_registry(c, project::create_project(config_dir(), a));
  });
}

void list_projects(Call& c) { reply_registry(c, project::list_projects(config_dir())); }

void register_project(Call& c) {
  c.run(c.arg<std::string>("path"), [&](std::string& p) {
    reply_registry(c, project::register_project(config_dir(), p));
  });
}

void unregister_project(Call& c) {
  c.run(c.arg<std::string>("path"), [&](std::string& p) {
    reply_registry(c, project::unregister_project(config_dir(), p));
  });
}

void touch_project(Call& c) {
  c.run(c.arg<std::string>("path"), [&](std::string& p) {
    // The book held open is counted through its own texts, which the opening's count
    // reads too.
    auto held = c.state().session.held();
    if (held) {
      if (auto named = held->named_by(p); !named || !*named) held.reset();
    }
    const auto texts = held ? std::optional(held->book_texts()) : std::nullopt;
    reply_registry(c, project::touch_project(config_dir(), p, texts ? &*texts : nullptr));
  });
}

void open_project(Call& c) {
  c.run(c.arg<std::string>("path"), [&](std::string& p) {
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
    c.reply_text(project::project_to_reply_json(*r, unnamed), [&] {
      json::Value v = project::project_to_value(*r);
      v.add("path", p);
      if (!unnamed.empty()) v.add("unnamed_files", json::encode(unnamed));
      return v;
    });
  });
}

void inspect_project_file(Call& c) {
  c.run(c.arg<std::string>("path"), [&](std::string& p) { c.reply_result(project::inspect_project_file_command(p)); });
}

void recover_project(Call& c) {
  c.run(c.arg<std::string>("path"), [&](std::string& p) { c.reply_result(project::recover_project(p)); });
}

void watch_project(Call& c) {
  c.run(c.arg<std::string>("path"), [&](std::string& p) {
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
  });
}

void stop_watching(Call& c) {
  c.state().session.close();
  c.reply_result(project::stop_watching(c.state().watcher));
}

// The opening's count reads the whole book on a few threads (once, for the book held
// open): what the reads and the project file passed through goes back to the system.
void count_chapter_words(Call& c) {
  c.run(c.book("projectPath"), [&](BookRef& b) {
    c.reply_result(project::count_chapter_words(b->book_texts()));
    core::give_free_memory_back();
  });
}

}  // namespace tamsel::app::rows
