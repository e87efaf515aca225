#include <sys/stat.h>

#include <array>
#include <cmath>
#include <limits>

#include "core/folder.h"
#include "core/fs.h"
#include "project/project.h"

namespace tamsel::project {

namespace {

constexpr std::array<std::string_view, 2> kNodeTags = {"part", "chapter"};

// The file has no text for infinity or not-a-number, so a single-precision value that
// arrived out of range (a coordinate of 1e39 reads as infinite) is brought to the nearest
// finite value before printing; the written file then always reads back.
void make_floats_finite(json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::Float: {
      float f = v.as_float();
      if (std::isnan(f))
        v = json::Value::f32(0.0f);
      else if (std::isinf(f))
        v = json::Value::f32(f > 0 ? std::numeric_limits<float>::max()
                                   : std::numeric_limits<float>::lowest());
      break;
    }
    case json::Value::Type::Array:
      for (auto& x : v.as_array()) make_floats_finite(x);
      break;
    case json::Value::Type::Object:
      for (auto& [k, x] : v.as_object()) make_floats_finite(x);
      break;
    default:
      break;
  }
}

}  // namespace

std::string_view chapter_status_name(ChapterStatus s) { return json::enum_name(s); }

json::Result<ChapterStatus> chapter_status_from_value(const json::Value& v) {
  return json::enum_from_value<ChapterStatus>(v);
}

std::mutex PROJECT_LOCK;

AppResult<ProjectLock> lock_project(const std::filesystem::path& folder) {
  if (auto t = fs::check_no_nul(folder.native()); !t) return fail(std::move(t.error()));
  ProjectLock lock;
  lock.local = std::unique_lock(PROJECT_LOCK);
  auto f = fs::lock_folder(folder);
  if (!f) return fail(std::move(f.error()));
  lock.folder = std::move(*f);
  return lock;
}

AppResult<ProjectLock> lock_project(const fs::Folder& book) {
  ProjectLock lock;
  lock.local = std::unique_lock(PROJECT_LOCK);
  auto f = fs::lock_descriptor(book.fd());
  if (!f) return fail(std::move(f.error()));
  lock.folder = std::move(*f);
  return lock;
}

AppResult<Project> modify_project(const fs::Folder& book, const std::function<AppResult<bool>(Project&)>& change) {
  auto lock = lock_project(book);
  if (!lock) return fail(std::move(lock.error()));
  auto project = read_project(book);
  if (!project) return fail(std::move(project.error()));
  auto changed = change(*project);
  if (!changed) return fail(std::move(changed.error()));
  if (*changed) {
    if (auto w = write_project(book, *project); !w) return fail(std::move(w.error()));
  }
  return std::move(*project);
}

AppResult<Project> modify_project(const std::filesystem::path& folder,
                                  const std::function<AppResult<bool>(Project&)>& change) {
  auto lock = lock_project(folder);
  if (!lock) return fail(std::move(lock.error()));
  auto project = read_project(folder);
  if (!project) return fail(std::move(project.error()));
  auto changed = change(*project);
  if (!changed) return fail(std::move(changed.error()));
  if (*changed) {
    if (auto w = write_project(folder, *project); !w) return fail(std::move(w.error()));
  }
  return std::move(*project);
}

AppResult<Project> modify_project_at(const BookAt& at, const std::function<AppResult<bool>(Project&)>& change) {
  return modify_project(at.folder(), change);
}

AppResult<Project> read_project_at(const BookAt& at) {
  return read_project(at.folder());
}

json::Value project_to_value(const Project& project) {
  json::Value v = json::encode(project);
  make_floats_finite(v);
  return v;
}

namespace {
// The layouts of the file and of the reply, written straight from the record; floats that
// are not finite are written as make_floats_finite leaves them.
constexpr json::WriteOptions kFileLayout{true, true, true, true};
constexpr json::WriteOptions kReplyLayout{false, false, false, true};
}  // namespace

namespace {
// The file's text gathered in one buffer of about the size it will have, so that it is
// neither regrown nor copied together from pieces.
std::string file_text(const Project& project, std::size_t expected_size) {
  json::TextWriter w(kFileLayout);
  w.reserve(expected_size + expected_size / 8 + 4096);
  json::write_text(w, project);
  return w.take();
}
}  // namespace

std::string project_to_file_text(const Project& project) { return file_text(project, 1 << 16); }

std::string project_to_reply_json(const Project& project, std::span<const std::string> unnamed_files) {
  return json::gather(kReplyLayout, [&](json::TextWriter& w) {
    w.begin_object();
    json::RecordCodec<Project>::write_fields(w, project);
    w.key("path");
    w.string(project.path);
    if (!unnamed_files.empty()) {
      w.key("unnamed_files");
      w.begin_array();
      for (const std::string& name : unnamed_files) w.string(name);
      w.end_array();
    }
    w.end_object();
  });
}

AppResult<std::string> read_project_text(const std::filesystem::path& folder) {
  auto book = fs::Folder::open(folder);
  if (!book) return fail(std::move(book.error()));
  return book->read_text("project.json", fs::caps::kProjectFile);
}

AppResult<std::string> read_project_text(const fs::Folder& book) {
  return book.read_text("project.json", fs::caps::kProjectFile);
}

AppResult<Project> read_project(const fs::Folder& book) {
  auto text = read_project_text(book);
  if (!text) return fail(std::move(text.error()));
  return parse_project_text(book.path(), *text);
}

AppResult<Project> parse_project_text(const std::filesystem::path& folder, std::string_view text) {
  auto p = json::from_text<Project>(text);
  if (!p) return fail(AppError::json(p.error()));
  p->path = fs::path_text(folder);
  return std::move(*p);
}

AppResult<Project> read_project(const std::filesystem::path& folder) {
  auto text = read_project_text(folder);
  if (!text) return fail(std::move(text.error()));
  return parse_project_text(folder, *text);
}

AppResult<void> write_project(const std::filesystem::path& folder, const Project& project) {
  auto book = fs::Folder::open(folder);
  if (!book) return fail(std::move(book.error()));
  return write_project(*book, project);
}

AppResult<void> write_project(const fs::Folder& book, const Project& project) {
  fs::WriteOptions o;
  o.create_parents = false;
  // The whole text first, then one write: cheaper than handing the file the text in
  // pieces as it is made, and the text of a large book is a couple of megabytes. The file
  // there now gives the size to expect.
  auto st = book.stat("project.json");
  const std::size_t expected = st && *st && (*st)->st_size > 0 ? static_cast<std::size_t>((*st)->st_size) : 0;
  const std::string text = file_text(project, expected);
  // A file the next open would refuse is never written.
  if (auto fits = fs::fits_read_cap(book.full("project.json"), text.size(), fs::caps::kProjectFile); !fits)
    return fits;
  // The copy first, in the hidden folder (every opened book has one): whatever becomes of
  // project.json from here on (a cut, an editor elsewhere), a structure that reads is kept.
  auto data = data_folder(book, "", fs::Create::No);
  if (!data) return fail(std::move(data.error()));
  if (*data)
    if (auto kept = (*data)->write_atomic(kKeptProjectCopy, text, o); !kept) return kept;
  return book.write_atomic("project.json", text, o);
}

}  // namespace tamsel::project

namespace tamsel::json {

using project::ChapterNode;
using project::ChapterStatus;
using project::PartNode;
using project::StructureNode;

namespace {

// Reads a node in place: its members in the order they come, a chapter's fields into a
// chapter and "children" into a part's list, the tag wherever it stands. Gives nothing
// when the node is not plainly well formed (any error, a key twice, a missing field): the
// caller then returns to the node and reads it the buffered way, which gives the error its
// usual text and position, or reads what this path does not (a part with a malformed
// member a part never reads).
std::optional<StructureNode> read_node_in_place(Decoder& d) {
  if (!d.enter("", true, false)) return std::nullopt;
  constexpr auto& fields = Record<ChapterNode>::fields;
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  ChapterNode chapter;
  std::vector<StructureNode> children;
  bool seen[n] = {};
  bool seen_children = false;
  std::optional<std::size_t> tag;
  detail::FieldFinder<ChapterNode> finder;
  while (true) {
    auto k = d.next_key();
    if (!k) return std::nullopt;
    if (!*k) break;
    const std::string& key = **k;
    if (key == "type") {
      if (tag) return std::nullopt;
      auto name = d.read_string("");
      if (!name) return std::nullopt;
      for (std::size_t i = 0; i < project::kNodeTags.size(); ++i)
        if (project::kNodeTags[i] == *name) tag = i;
      if (!tag) return std::nullopt;
    } else if (key == "children") {
      if (seen_children) return std::nullopt;
      seen_children = true;
      auto c = Codec<std::vector<StructureNode>>::decode(d);
      if (!c) return std::nullopt;
      children = std::move(*c);
    } else {
      const std::optional<std::size_t> index = finder.find(key);
      if (!index) {
        if (!d.skip()) return std::nullopt;
        continue;
      }
      if (seen[*index]) return std::nullopt;
      seen[*index] = true;
      if (!detail::decode_field_at<ChapterNode>(d, *index, chapter)) return std::nullopt;
    }
  }
  if (!d.leave({})) return std::nullopt;
  if (!tag) return std::nullopt;
  if (*tag == 0) {
    if (!seen[0] || !seen_children) return std::nullopt;  // field 0 is the title
    return StructureNode(PartNode{std::move(chapter.title), std::move(children)});
  }
  bool complete = true;
  std::apply([&](const auto&... f) {
    std::size_t i = 0;
    ((complete = complete && (!f.required || seen[i]), ++i), ...);
  }, fields);
  if (!complete) return std::nullopt;
  return StructureNode(std::move(chapter));
}

}  // namespace

// The tag may stand anywhere in the node (the file, its keys sorted, has it last).
Result<StructureNode> Codec<StructureNode>::decode(Decoder& d) {
  // Text is read in place where it can be; otherwise every entry but the tag is held
  // until the object ends and the variant is built from them afterwards.
  if (auto m = d.mark()) {
    if (auto node = read_node_in_place(d)) return std::move(*node);
    d.rewind(*m);
  }
  auto tagged = read_internally_tagged(
      d, "internally tagged enum StructureNode", "type", project::kNodeTags,
      std::tuple_size_v<std::remove_cvref_t<decltype(Record<ChapterNode>::fields)>>);
  if (!tagged) return err(std::move(tagged.error()));

  // The decoder owns the entries and moves their strings into the node.
  ValueDecoder entries(std::move(tagged->entries));
  if (tagged->tag == 0) {
    auto p = Codec<PartNode>::decode(entries);
    if (!p) return err(std::move(p.error()));
    return StructureNode(std::move(*p));
  }
  auto c = Codec<ChapterNode>::decode(entries);
  if (!c) return err(std::move(c.error()));
  return StructureNode(std::move(*c));
}

void Codec<StructureNode>::write(TextWriter& w, const StructureNode& n) {
  if (n.is_part())
    RecordCodec<PartNode>::write(w, n.part(), "type", "part");
  else
    RecordCodec<ChapterNode>::write(w, n.chapter(), "type", "chapter");
}

Value Codec<StructureNode>::encode(const StructureNode& n) {
  Value body = n.is_part() ? json::encode(n.part()) : json::encode(n.chapter());
  auto& members = body.as_object();
  Value::Object out;
  out.reserve(members.size() + 1);
  out.emplace_back("type", Value(n.is_part() ? "part" : "chapter"));
  for (auto& m : members) out.push_back(std::move(m));
  return Value(std::move(out));
}

}  // namespace tamsel::json
