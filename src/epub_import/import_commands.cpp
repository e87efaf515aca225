// The two commands: the preview of a book and its import as a new project folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <set>
#include <system_error>
#include <utility>

#include "core/folder.h"
#include "core/fs.h"
#include "core/time_text.h"
#include "core/unicode.h"
#include "epub_import/epub_import.h"
#include "project/project.h"
#include "project/project_commands.h"

namespace tamsel::epub_import {
namespace {

struct EpubPreviewChapter {
  std::string title;
  uint32_t word_count = 0;
  std::optional<std::size_t> part;  // the index of the innermost part it stands in
  bool operator==(const EpubPreviewChapter&) const = default;
};

struct EpubPreview {
  std::string title;
  std::string author;
  std::string language;
  std::string description;
  std::vector<EpubPreviewChapter> chapters;
  std::vector<ImportedPart> parts;
  std::vector<LeftOut> left_out;
  BookNotes not_imported;
};

}  // namespace
}  // namespace tamsel::epub_import

namespace tamsel::json {

template <>
struct Record<epub_import::EpubPreviewChapter> {
  using T = epub_import::EpubPreviewChapter;
  static constexpr std::string_view name = "EpubPreviewChapter";
  static constexpr auto fields =
      std::tuple{field("title", &T::title), field("word_count", &T::word_count), field("part", &T::part)};
};

template <>
struct Record<epub_import::ImportedPart> {
  using T = epub_import::ImportedPart;
  static constexpr std::string_view name = "EpubPreviewPart";
  static constexpr auto fields = std::tuple{field("title", &T::title), field("parent", &T::parent)};
};

template <>
struct Record<epub_import::LeftOut> {
  using T = epub_import::LeftOut;
  static constexpr std::string_view name = "EpubLeftOut";
  static constexpr auto fields = std::tuple{
      field("spine_position", &T::spine_position), field("file", &T::file), field("title", &T::title),
      field("reason", &T::reason), field("word_count", &T::word_count)};
};

template <>
struct Record<epub_import::BookNotes> {
  using T = epub_import::BookNotes;
  static constexpr std::string_view name = "EpubNotImported";
  static constexpr auto fields = std::tuple{
      field("images", &T::images), field("images_with_text", &T::images_with_text),
      field("footnote_refs", &T::footnote_refs), field("vertical_writing", &T::vertical_writing),
      field("page_direction", &T::page_direction)};
};

template <>
struct Record<epub_import::EpubPreview> {
  using T = epub_import::EpubPreview;
  static constexpr std::string_view name = "EpubPreview";
  static constexpr auto fields = std::tuple{
      field("title", &T::title), field("author", &T::author), field("language", &T::language),
      field("description", &T::description), field("chapters", &T::chapters), field("parts", &T::parts),
      field("left_out", &T::left_out), field("not_imported", &T::not_imported)};
};

Result<epub_import::ImportEpubArgs> Codec<epub_import::ImportEpubArgs>::decode(Decoder& d) {
  using T = epub_import::ImportEpubArgs;
  auto shape = d.enter(detail::struct_expected<T>(), true, true);
  if (!shape) return err(std::move(shape.error()));
  T out{};
  Result<void> body;
  if (*shape == Decoder::Shape::Map) {
    body = detail::decode_record_body<T>(d, *shape, out);
  } else {
    // By position: the two paths are needed, the rest may be left off.
    constexpr std::size_t kFields = std::tuple_size_v<decltype(Record<T>::fields)>;
    for (std::size_t i = 0; i < kFields; ++i) {
      auto more = d.next_element();
      if (!more) {
        body = err(std::move(more.error()));
        break;
      }
      if (!*more) {
        if (i < 2)
          body = err(invalid_length(i, detail::struct_expected<T>() + " with " +
                                           std::to_string(kFields) + " elements"));
        break;
      }
      if (auto r = detail::decode_field_at<T>(d, i, out); !r) {
        body = std::move(r);
        break;
      }
    }
    // A longer array is named by the record, as a shorter one is.
    if (body) {
      if (auto size = d.sequence_size(); size && *size > kFields)
        body = err(invalid_length(*size, detail::struct_expected<T>() + " with " + std::to_string(kFields) +
                                             " elements"));
    }
  }
  if (auto l = d.leave(std::move(body)); !l) return err(std::move(l.error()));
  return out;
}

}  // namespace tamsel::json

namespace tamsel::epub_import {

namespace {

constexpr std::size_t kMaxSlug = 200;

// The folder slug of a book's title.
std::string slug_of(std::string_view title) {
  std::string slug = import_slug(title);
  return slug == "chapter" ? "untitled" : slug;
}

// Removes what `dir` holds, down to a few levels (a book being built holds no more).
void remove_contents(const fs::Folder& dir, int levels) {
  auto entries = dir.list();
  if (!entries) return;
  for (const fs::FolderEntry& e : *entries) {
    if (e.type == fs::FolderEntry::Type::Directory) {
      if (levels == 0) continue;
      if (auto sub = dir.folder(e.name)) remove_contents(*sub, levels - 1);
      (void)::unlinkat(dir.fd(), e.name.c_str(), AT_REMOVEDIR);
    } else {
      (void)::unlinkat(dir.fd(), e.name.c_str(), 0);
    }
  }
}

// A new book's folder while it is written: a hidden folder of a unique name beside the
// target, renamed to the target's name once whole, and removed when anything fails. A
// killed import leaves it behind under its own name, which no later import takes.
class BuildingFolder {
 public:
  static AppResult<BuildingFolder> make(const fs::Folder& parent, std::string_view slug) {
    for (int tries = 0;; ++tries) {
      const std::string name = fs::unique_temp_name("." + std::string(slug) + ".tamsel.tmp").string();
      if (::mkdirat(parent.fd(), name.c_str(), 0777) == 0) {
        BuildingFolder b(parent, name);
        auto folder = parent.folder(name);
        if (!folder) return fail(folder.error());
        b.folder_ = std::move(*folder);
        return b;
      }
      if (errno != EEXIST || tries == 100) return fail(AppError::io_errno(errno));
    }
  }
  BuildingFolder(BuildingFolder&& o) noexcept
      : parent_(o.parent_), name_(std::exchange(o.name_, std::string())), folder_(std::move(o.folder_)) {}
  BuildingFolder& operator=(BuildingFolder&&) = delete;
  ~BuildingFolder() {
    if (name_.empty()) return;
    remove_contents(folder_, 3);
    (void)::unlinkat(parent_->fd(), name_.c_str(), AT_REMOVEDIR);
  }

  const fs::Folder& folder() const { return folder_; }

  // Gives the folder the first free name of "{slug}.tamsel", "{slug}-1.tamsel", ...
  // ("{slug}-98.tamsel" the last) and syncs the parent; the name taken.
  AppResult<std::string> place(const std::string& slug) {
    const int dir = parent_->fd();
    for (int n = 0; n <= 98; ++n) {
      const std::string target = n == 0 ? slug + ".tamsel" : fmt::format("{}-{}.tamsel", slug, n);
      int r = ::renameat2(dir, name_.c_str(), dir, target.c_str(), RENAME_NOREPLACE);
      if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system that cannot refuse to replace: the name is looked at first.
        struct stat st{};
        if (::fstatat(dir, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        r = ::renameat(dir, name_.c_str(), dir, target.c_str());
      }
      if (r != 0) {
        if (errno == EEXIST || errno == ENOTEMPTY) continue;
        return fail(AppError::io_errno(errno));
      }
      name_.clear();
      if (auto s = fs::sync_folder(dir); !s) return fail(s.error());
      return target;
    }
    return fail(AppError::invalid_argument("too many existing projects with this name"));
  }

 private:
  BuildingFolder(const fs::Folder& parent, std::string name) : parent_(&parent), name_(std::move(name)) {}
  const fs::Folder* parent_;
  std::string name_;  // empty once placed
  fs::Folder folder_;
};

// The structure of the imported chapters: each in the parts that hold it, a part made
// where its first chapter comes (and again after a chapter outside it).
std::vector<project::StructureNode> structure_of(const std::vector<ImportedPart>& parts,
                                                 std::vector<std::pair<const ImportedChapter*, std::string>> files) {
  std::vector<project::StructureNode> root;
  std::vector<std::size_t> open;  // the parts the last chapter stood in, outermost first
  auto level = [&](std::size_t depth) {
    std::vector<project::StructureNode>* at = &root;
    for (std::size_t d = 0; d < depth; ++d) at = &at->back().part().children;
    return at;
  };
  for (auto& [chapter, file] : files) {
    std::vector<std::size_t> chain;
    for (auto part = chapter->part; part; part = parts[*part].parent) chain.insert(chain.begin(), *part);
    std::size_t same = 0;
    while (same < open.size() && same < chain.size() && open[same] == chain[same]) ++same;
    open.resize(same);
    for (std::size_t d = same; d < chain.size(); ++d) {
      level(d)->emplace_back(project::PartNode{parts[chain[d]].title, {}});
      open.push_back(chain[d]);
    }
    project::ChapterNode node;
    node.title = chapter->title;
    node.file = std::move(file);
    level(open.size())->emplace_back(std::move(node));
  }
  return root;
}

// Writes the book's folders, chapters and project file into `book`, syncing every folder
// it made, so that its rename into place makes the whole book last.
AppResult<void> write_book(const fs::Folder& book, project::Project& p, const ImportedBook& imported,
                           const std::vector<ImportedChapter>& chapters) {
  auto chapters_folder = book.folder("chapters", fs::Create::Yes);
  if (!chapters_folder) return fail(chapters_folder.error());
  for (const char* name : {".tamsel/snapshots", ".tamsel/exports"})
    if (auto made = book.folder(name, fs::Create::Yes); !made) return fail(made.error());
  std::vector<std::pair<const ImportedChapter*, std::string>> files;
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    std::string file = fmt::format("chapters/{:03}-{}.md", i + 1, import_slug(chapters[i].title));
    if (auto r = book.write_atomic(file, *chapters[i].body, {.create_parents = false}); !r) return fail(r.error());
    files.emplace_back(&chapters[i], std::move(file));
  }
  p.structure = structure_of(imported.parts, std::move(files));
  if (auto r = project::write_project(book, p); !r) return fail(r.error());
  if (auto s = fs::sync_folder(chapters_folder->fd()); !s) return s;
  return fs::sync_folder(book.fd());
}

}  // namespace

std::string import_slug(std::string_view text) {
  std::string out;
  bool gap = false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!keep) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += '-';
    gap = false;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  }
  // A file name must stay well inside the 255-byte limit with its number and extension.
  if (out.size() > kMaxSlug) out.resize(kMaxSlug);
  while (out.ends_with('-')) out.pop_back();
  if (out.empty()) out = "chapter";
  return out;
}

AppResult<json::Value> preview_epub(const std::string& path) {
  auto book = parse_epub(path, {}, ChapterBodies::CountOnly);
  if (!book) return fail(book.error());
  EpubPreview preview{book->title,          book->author, book->language, book->description, {},
                      std::move(book->parts), std::move(book->left_out), std::move(book->notes)};
  preview.chapters.reserve(book->chapters.size());
  for (const ImportedChapter& c : book->chapters) preview.chapters.push_back({c.title, c.word_count, c.part});
  return json::encode(preview);
}

AppResult<void> check_import_location(const std::string& parent_dir) {
  if (auto r = project::check_parent_dir_text(parent_dir); !r) return fail(r.error());
  struct stat parent_stat{};
  if (::stat(parent_dir.c_str(), &parent_stat) != 0)
    return fail(AppError::invalid_argument("parent directory does not exist: " + parent_dir));
  // The book is made as a new folder in it: a device, a FIFO or a file (/proc/self/mem)
  // cannot hold one, nor a folder the user may not add to (the file system's own answer,
  // so a read-only mount counts as well).
  if (!S_ISDIR(parent_stat.st_mode))
    return fail(AppError::invalid_argument("parent folder is not a directory: " + parent_dir));
  if (::faccessat(AT_FDCWD, parent_dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return fail(AppError::invalid_argument("parent folder is not writable: " + parent_dir));
  return project::check_not_inside_project(parent_dir);
}

AppResult<project::ProjectEntry> import_epub_project(const project::ConfigDirFn& config_dir,
                                                     const ImportEpubArgs& args,
                                                     std::vector<LeftOut>* left_out) {
  // The paths as sent are checked before anything is read.
  if (auto r = fs::check_no_nul(args.epub_path); !r) return fail(r.error());
  if (auto r = project::check_parent_dir_text(args.parent_dir); !r) return fail(r.error());
  auto book = parse_epub(args.epub_path);
  if (!book) return fail(book.error());
  if (left_out) *left_out = book->left_out;

  std::string title = book->title;
  if (args.title_override && !unicode::trim(*args.title_override).empty())
    title = std::string(unicode::trim(*args.title_override));
  std::string author = args.author_override ? *args.author_override : book->author;

  std::vector<ImportedChapter> chapters;
  if (args.excluded_indices && !args.excluded_indices->empty()) {
    const std::set<uint64_t> excluded(args.excluded_indices->begin(), args.excluded_indices->end());
    for (std::size_t i = 0; i < book->chapters.size(); ++i)
      if (!excluded.contains(i)) chapters.push_back(std::move(book->chapters[i]));
  } else {
    chapters = std::move(book->chapters);
  }

  const std::filesystem::path parent(args.parent_dir);
  struct stat parent_stat{};
  if (::stat(parent.c_str(), &parent_stat) != 0)
    return fail(AppError::invalid_argument("parent directory does not exist: " + args.parent_dir));
  // A book made inside another book's folder would be taken for part of it.
  if (auto r = project::check_not_inside_project(args.parent_dir); !r) return fail(r.error());
  if (unicode::trim(title).empty())
    return fail(AppError::invalid_argument("imported book has no title; please provide one"));

  project::Project p;
  p.title = title;
  p.author = author;
  p.language = unicode::trim(book->language).empty() ? "en" : book->language;
  p.description = book->description;
  p.created = timetext::local_date_text();
  p.beats_framework = "save-the-cat";

  auto parent_folder = fs::Folder::open(parent);
  if (!parent_folder) return fail(parent_folder.error());
  // The book is made whole in a folder of its own beside the target, then given the
  // target's name in one rename: a book folder there is either whole or not there at all.
  const std::string slug = slug_of(title);
  auto building = BuildingFolder::make(*parent_folder, slug);
  if (!building) return fail(building.error());
  if (auto r = write_book(building->folder(), p, *book, chapters); !r) return fail(r.error());
  auto placed = building->place(slug);
  if (!placed) return fail(placed.error());
  p.path = fs::path_text(parent / *placed);
  const uint64_t words = project::project_word_count(p.path, p);
  return project::register_imported_project(config_dir, p.path, p, words);
}

AppResult<json::Value> import_epub_reply(const project::ConfigDirFn& config_dir, const ImportEpubArgs& args) {
  std::vector<LeftOut> left_out;
  auto entry = import_epub_project(config_dir, args, &left_out);
  if (!entry) return fail(entry.error());
  json::Value reply = json::encode(*entry);
  reply.add("left_out", json::encode(left_out));
  return reply;
}

}  // namespace tamsel::epub_import
