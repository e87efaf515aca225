// The two commands: the preview of a book and its import as a new project folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <set>
#include <system_error>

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
  bool operator==(const EpubPreviewChapter&) const = default;
};

struct EpubPreview {
  std::string title;
  std::string author;
  std::string language;
  std::string description;
  std::vector<EpubPreviewChapter> chapters;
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
  static constexpr auto fields = std::tuple{field("title", &T::title), field("word_count", &T::word_count)};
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
      field("description", &T::description), field("chapters", &T::chapters),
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

bool exists_at(const std::filesystem::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

AppResult<void> create_dir_all_at(const std::filesystem::path& p) { return fs::make_folders(p); }

constexpr std::size_t kMaxSlug = 200;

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
  EpubPreview preview{book->title, book->author, book->language, book->description, {},
                      std::move(book->left_out), std::move(book->notes)};
  preview.chapters.reserve(book->chapters.size());
  for (const ImportedChapter& c : book->chapters) preview.chapters.push_back({c.title, c.word_count});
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

  std::string slug = import_slug(title);
  if (slug == "chapter") slug = "untitled";
  std::filesystem::path folder = parent / (slug + ".tamsel");
  for (int n = 1; exists_at(folder); ++n) {
    if (n > 98) return fail(AppError::invalid_argument("too many existing projects with this name"));
    folder = parent / fmt::format("{}-{}.tamsel", slug, n);
  }

  if (auto r = create_dir_all_at(folder / "chapters"); !r) return fail(r.error());
  if (auto r = create_dir_all_at(folder / ".tamsel" / "snapshots"); !r) return fail(r.error());
  if (auto r = create_dir_all_at(folder / ".tamsel" / "exports"); !r) return fail(r.error());

  project::Project p;
  p.title = title;
  p.author = author;
  p.language = unicode::trim(book->language).empty() ? "en" : book->language;
  p.description = book->description;
  p.created = timetext::local_date_text();
  // The chapters are written beneath the new book's folder descriptor.
  auto written_book = fs::Folder::open(folder);
  if (!written_book) return fail(written_book.error());
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    std::string file = fmt::format("chapters/{:03}-{}.md", i + 1, import_slug(chapters[i].title));
    if (auto r = written_book->write_atomic(file, *chapters[i].body, {.create_parents = false}); !r)
      return fail(r.error());
    project::ChapterNode node;
    node.title = chapters[i].title;
    node.file = std::move(file);
    p.structure.emplace_back(std::move(node));
  }
  p.beats_framework = "save-the-cat";
  p.path = fs::path_text(folder);
  if (auto r = project::write_project(folder, p); !r) return fail(r.error());
  return project::register_imported_project(config_dir, p.path, p);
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
