#include <array>
#include <cmath>
#include <limits>

#include "core/fs.h"
#include "project/project.h"

namespace tamsel::project {

namespace {

constexpr std::array<std::string_view, 3> kStatusNames = {"draft", "revised", "final"};
constexpr std::array<std::string_view, 2> kNodeTags = {"part", "chapter"};

json::Result<ChapterStatus> status_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i)
    if (kStatusNames[i] == name) return static_cast<ChapterStatus>(i);
  return json::err(json::unknown_variant(name, kStatusNames));
}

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

std::string_view chapter_status_name(ChapterStatus s) {
  return kStatusNames[static_cast<std::size_t>(s)];
}

json::Result<ChapterStatus> chapter_status_from_value(const json::Value& v) {
  if (v.is_string()) return status_from_name(v.as_string());
  if (v.is_object()) {
    const auto& o = v.as_object();
    if (o.size() != 1) return json::err(json::invalid_value("map", "map with a single key"));
    auto s = status_from_name(o.front().first);
    if (!s) return s;
    if (!o.front().second.is_null())
      return json::err(json::invalid_type(json::describe(o.front().second), "unit variant"));
    return s;
  }
  return json::err(json::invalid_type(json::describe(v), "string or map"));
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

json::Value project_to_value(const Project& project) {
  json::Value v = json::encode(project);
  make_floats_finite(v);
  return v;
}

std::string project_to_file_text(const Project& project) {
  return json::write(project_to_value(project), json::kPrettySorted);
}

std::string project_to_reply_json(const Project& project) {
  json::Value v = project_to_value(project);
  v.add("path", json::Value(project.path));
  return json::write(v, json::kCompact);
}

AppResult<Project> read_project(const std::filesystem::path& folder) {
  if (auto t = fs::check_no_nul(folder.native()); !t) return fail(std::move(t.error()));
  auto text = fs::read_text(folder / "project.json");
  if (!text) return fail(std::move(text.error()));
  auto p = json::from_text<Project>(*text);
  if (!p) return fail(AppError::json(p.error()));
  p->path = fs::path_text(folder);
  return std::move(*p);
}

AppResult<json::Value> write_project_value(const std::filesystem::path& folder,
                                           const Project& project) {
  fs::WriteOptions o;
  o.create_parents = false;
  auto file = fs::AtomicFile::open(folder / "project.json", o);
  if (!file) return fail(std::move(file.error()));
  // The text goes to the file as it is produced: the whole text is never held at once.
  json::Value value = project_to_value(project);
  AppResult<void> status;
  json::write_chunked(value, json::kPrettySorted, [&](std::string_view s) {
    status = file->append(s);
    return status.has_value();
  });
  if (!status) return fail(std::move(status.error()));
  if (auto c = file->commit(); !c) return fail(std::move(c.error()));
  return value;
}

AppResult<void> write_project(const std::filesystem::path& folder, const Project& project) {
  auto v = write_project_value(folder, project);
  if (!v) return fail(std::move(v.error()));
  return {};
}

}  // namespace tamsel::project

namespace tamsel::json {

using project::ChapterNode;
using project::ChapterStatus;
using project::PartNode;
using project::StructureNode;

// A status inside a chapter node is read from the node's buffered entries; reading it
// whole first gives the same rules whatever the source.
Result<ChapterStatus> Codec<ChapterStatus>::decode(Decoder& d) {
  auto v = d.capture();
  if (!v) return err(std::move(v.error()));
  return project::chapter_status_from_value(*v);
}

// The tag may stand anywhere in the node, so every other entry is held until the object
// ends and the variant is built from them afterwards.
Result<StructureNode> Codec<StructureNode>::decode(Decoder& d) {
  // Fast path for text: when a look-ahead finds the node well formed with a single known
  // tag, the node is read in place (the tag is an unknown key to the variant's record and
  // is skipped). Should that fail, reading returns to the node and takes the buffered
  // path below, which gives the error its usual text and position.
  if (auto m = d.mark()) {
    if (auto name = d.peek_member_string("type")) {
      std::optional<std::size_t> tag;
      for (std::size_t i = 0; i < project::kNodeTags.size(); ++i)
        if (project::kNodeTags[i] == *name) tag = i;
      if (tag == 0) {
        if (auto p = Codec<PartNode>::decode(d)) return StructureNode(std::move(*p));
      } else if (tag == 1) {
        if (auto c = Codec<ChapterNode>::decode(d)) return StructureNode(std::move(*c));
      }
      d.rewind(*m);
    }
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
