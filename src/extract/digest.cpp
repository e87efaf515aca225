// The chapter digest: its prompts, reply schema, lenient reader and the merge of the
// digests of a chapter's parts; the content hash that ties a digest to its text.
#include <cstring>

#include "core/unicode.h"
#include "extract/extract.h"

namespace tamsel::extract {

// Turns a chapter into one or more model prompts and the replies back into a ChapterDigest.
// split_digest_prompts fills the fixed template with the whole chapter, or with headed parts when
// the whole exceeds the character budget. parse_digest_reply reads a reply, keeping what is usable
// and dropping the rest, and merge_part_digests folds the digests of several parts into one.
// pre_analysis_text writes a digest out as text for a later prompt, and content_hash gives a
// fixed-width key for a text. Apart from the reply schema, which is built once and shared, nothing
// is kept between calls.
const std::string_view kDigestSystemPrompt =
    "You read ONE chapter of a novel and produce a compact STRUCTURED DIGEST for downstream "
    "analysis \u2014 you are NOT doing final extraction. Capture what happens, who and what "
    "appears, and which threads/arcs this chapter might feed or advance across the whole book. "
    "Note indirect mentions too \u2014 a character or place spoken about but not physically "
    "present still counts. Return ONE JSON object only \u2014 no markdown fences, no prose "
    "outside the JSON.";

namespace {

// The template's fixed text around its three slots (title, file, text).
constexpr std::string_view kDigestHead =
    "Return JSON with this exact shape:\n"
    "{\n"
    "\"synopsis\": \"2-4 sentences: what actually happens in this chapter, in order\",\n"
    "\"entities\": [\"named characters who appear or are referenced (direct or indirect)\"],\n"
    "\"places\": [\"named locations that appear or are referenced\"],\n"
    "\"candidate_threads\": [ { \"name\": \"2-6 word arc label\", \"note\": \"why this could be a "
    "durable cross-chapter thread, or what it sets up\" } ],\n"
    "\"setups\": [\"unresolved questions, foreshadowing, turning points, or motif seeds planted here\"]\n"
    "}\n"
    "\n"
    "Rules:\n"
    "- synopsis: plain prose, no quotes, focus on plot / causal beats.\n"
    "- entities and places: canonical names only; arrays of strings; include indirect mentions.\n"
    "- candidate_threads: arcs that could span multiple chapters (plot, character, relationship, "
    "mystery, theme, object). Skip pure one-off scene events. 0-6 items.\n"
    "- setups: things planted here that may pay off later. 0-6 items.\n"
    "- Every array must be present (use [] when there are none). Return JSON only.\n"
    "\n"
    "Chapter title: ";
constexpr std::string_view kDigestFile = "\nChapter file: ";
constexpr std::string_view kDigestOpen = "\n\n<chapter>\n";
constexpr std::string_view kDigestClose = "\n</chapter>";

json::Value string_schema() {
  json::Value v = json::Value::object();
  v.add("type", "string");
  return v;
}
json::Value string_array_schema() {
  json::Value v = json::Value::object();
  v.add("type", "array");
  v.add("items", string_schema());
  return v;
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). An em dash takes three bytes
// but counts once, so budgets are compared in characters, not bytes.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Accepts a bare string where a list was asked for: "Anna" becomes a one-item list. A missing key,
// a blank string, a number or an object gives an empty list.
std::vector<std::string> text_list(const json::Value* v) {
  if (!v) return {};
  if (v->is_string()) {
    auto t = json_text(*v);
    return t ? std::vector<std::string>{*t} : std::vector<std::string>{};
  }
  if (v->is_array()) return json_text_list(v->as_array());
  return {};
}

// SipHash with one compression and three finalisation rounds.
struct SipHash13 {
  // hash() mixes into these members and does not reset them, so an instance serves for one hash;
  // content_hash makes a new one per call.
  uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
           v3 = 0x7465646279746573ULL;
  static uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  uint64_t hash(std::string_view data) {
    // Zero keys: the initial state is the constants themselves.
    std::size_t n = data.size();
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t full = n / 8 * 8;
    for (std::size_t i = 0; i < full; i += 8) {
      uint64_t m = 0;
      // Going from the highest byte down builds a little-endian word on any machine, so the same
      // text hashes alike everywhere.
      for (int b = 7; b >= 0; --b) m = (m << 8) | p[i + b];
      v3 ^= m;
      round();
      v0 ^= m;
    }
    // The last word holds the length modulo 256 in its top byte and the leftover bytes below it.
    // With n = 11, full is 8, bytes 8 to 10 land at bits 0, 8 and 16, and 11 sits at bit 56. At
    // most seven bytes are left over, so they cannot reach the length byte.
    uint64_t last = static_cast<uint64_t>(n & 0xff) << 56;
    for (std::size_t i = full; i < n; ++i) last |= static_cast<uint64_t>(p[i]) << (8 * (i - full));
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

}  // namespace

// Built on the first call and alive until the program ends, so callers may keep a pointer to it,
// as ModelCallSpec does.
const json::Value& digest_reply_schema() {
  static const json::Value schema = [] {
    json::Value thread_props = json::Value::object();
    thread_props.add("name", string_schema());
    thread_props.add("note", string_schema());
    json::Value thread = json::Value::object();
    thread.add("type", "object");
    thread.add("properties", std::move(thread_props));
    // Only the name is required, in step with parse_digest_reply, which drops a nameless thread
    // but turns a missing note into an empty string.
    thread.add("required", json::Value::Array{"name"});
    json::Value threads = json::Value::object();
    threads.add("type", "array");
    threads.add("items", std::move(thread));

    json::Value props = json::Value::object();
    props.add("synopsis", string_schema());
    props.add("entities", string_array_schema());
    props.add("places", string_array_schema());
    props.add("candidate_threads", std::move(threads));
    props.add("setups", string_array_schema());
    json::Value root = json::Value::object();
    root.add("type", "object");
    root.add("properties", std::move(props));
    root.add("required", json::Value::Array{"synopsis", "entities", "places", "candidate_threads", "setups"});
    return root;
  }();
  return schema;
}

std::string digest_user_prompt(std::string_view title, std::string_view file, std::string_view text) {
  std::string out;
  // The spare 64 bytes cover the three short fixed pieces between and after the slots, 38 bytes
  // together.
  out.reserve(kDigestHead.size() + title.size() + file.size() + text.size() + 64);
  out += kDigestHead;
  out += title;
  out += kDigestFile;
  out += file;
  out += kDigestOpen;
  out += text;
  out += kDigestClose;
  return out;
}

// `index` counts from 1. The header is not part of the overhead that split_digest_prompts
// measures, so it has to fit within kPartMargin (256 characters).
std::string digest_part_text(std::size_t index, std::size_t count, std::string_view part) {
  std::string out = "[Part " + std::to_string(index) + " of " + std::to_string(count) +
                    " of one chapter \u2014 digest only what is in this excerpt; earlier parts are "
                    "already covered.]\n\n";
  out += part;
  return out;
}

std::vector<std::string> split_digest_prompts(const ChapterText& chapter, std::size_t budget) {
  std::string full = digest_user_prompt(chapter.title, chapter.file, chapter.text);
  if (chars(full) <= budget) return {std::move(full)};
  // A prompt with an empty text measures what the template, title and file cost, which leaves the
  // rest of the budget for the part's text.
  std::size_t overhead = chars(digest_user_prompt(chapter.title, chapter.file, ""));
  auto parts = split_by_budget(chapter.text, part_text_limit(budget, overhead));
  // One part needs no part header. When the overhead leaves no room, the limit is 0, which means
  // no split, and the whole chapter goes out in one prompt even though it exceeds the budget.
  if (parts.size() < 2) {
    return {digest_user_prompt(chapter.title, chapter.file, parts.empty() ? chapter.text : parts[0])};
  }
  std::vector<std::string> prompts;
  for (std::size_t i = 0; i < parts.size(); ++i)
    prompts.push_back(digest_user_prompt(chapter.title, chapter.file, digest_part_text(i + 1, parts.size(), parts[i])));
  return prompts;
}

// Gives nothing for a non-string and for a blank string alike, so callers need only one test for
// "no usable text".
std::optional<std::string> json_text(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  std::string_view t = unicode::trim(v.as_string());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::vector<std::string> json_text_list(const json::Value::Array& items) {
  std::vector<std::string> out;
  for (const auto& item : items)
    if (auto t = json_text(item)) out.push_back(std::move(*t));
  return out;
}

// Each field is read on its own, so one of the wrong type stays empty without spoiling the others.
// `file` and `content_hash` are not set here; the caller has to fill them.
ChapterDigest parse_digest_reply(std::string_view reply) {
  ChapterDigest d;
  auto slice = find_json_object(reply);
  if (!slice) return d;
  auto parsed = json::parse(*slice);
  if (!parsed || !parsed->is_object()) return d;
  const json::Value& v = *parsed;
  if (const auto* s = v.find("synopsis")) d.synopsis = json_text(*s).value_or("");
  d.entities = text_list(v.find("entities"));
  d.places = text_list(v.find("places"));
  d.setups = text_list(v.find("setups"));
  if (const auto* threads = v.find("candidate_threads"); threads && threads->is_array()) {
    for (const auto& item : threads->as_array()) {
      if (item.is_object()) {
        const auto* name_v = item.find("name");
        auto name = name_v ? json_text(*name_v) : std::nullopt;
        if (!name) continue;
        std::optional<std::string> note;
        if (const auto* n = item.find("note")) note = json_text(*n);
        // A note that is missing, blank or not a string falls back to "description", then to an
        // empty string.
        if (!note)
          if (const auto* n = item.find("description")) note = json_text(*n);
        d.candidate_threads.push_back({std::move(*name), note.value_or("")});
      } else if (auto name = json_text(item)) {
        // A thread given as a plain string is taken as a name without a note.
        d.candidate_threads.push_back({std::move(*name), ""});
      }
    }
  }
  return d;
}

// A synopsis of white space counts as empty, while lists are judged by length alone. `file` and
// `content_hash` play no part.
bool digest_is_empty(const ChapterDigest& d) {
  return unicode::trim(d.synopsis).empty() && d.entities.empty() && d.places.empty() &&
         d.candidate_threads.empty() && d.setups.empty();
}

// Ignores outer white space and the case of ASCII letters only: " Anna" equals "ANNA", but "É" and
// "é" differ. Folding ASCII keeps the length, which is why unequal sizes can be rejected first.
bool names_equal(std::string_view a, std::string_view b) {
  a = unicode::trim(a);
  b = unicode::trim(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The first spelling wins and order is kept: " Anna", "anna", "Bob" gives "Anna", "Bob". Each name
// is compared with all kept so far, which suits short lists.
std::vector<std::string> dedup_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    std::string_view t = unicode::trim(n);
    if (t.empty()) continue;
    bool seen = false;
    for (const auto& kept : out)
      if (names_equal(kept, t)) {
        seen = true;
        break;
      }
    if (!seen) out.emplace_back(t);
  }
  return out;
}

// Parts must come in reading order, because their synopses are joined in that order. The result's
// `file` and `content_hash` stay empty.
ChapterDigest merge_part_digests(const std::vector<ChapterDigest>& parts) {
  ChapterDigest m;
  std::vector<std::string> entities, places, setups;
  for (const auto& p : parts) {
    std::string_view s = unicode::trim(p.synopsis);
    if (!s.empty()) {
      if (!m.synopsis.empty()) m.synopsis += ' ';
      m.synopsis += s;
    }
    entities.insert(entities.end(), p.entities.begin(), p.entities.end());
    places.insert(places.end(), p.places.begin(), p.places.end());
    setups.insert(setups.end(), p.setups.begin(), p.setups.end());
    for (const auto& t : p.candidate_threads) {
      if (t.name.empty()) continue;
      bool seen = false;
      for (const auto& kept : m.candidate_threads)
        if (names_equal(kept.name, t.name)) {
          seen = true;
          break;
        }
      // The first thread of a name is kept whole, so a later part's note is dropped even when the
      // first note is empty.
      if (!seen) m.candidate_threads.push_back(t);
    }
  }
  m.entities = dedup_names(entities);
  m.places = dedup_names(places);
  m.setups = dedup_names(setups);
  return m;
}

// Sections without content are left out. The fallback text is not blank, so
// threads_prompt_sections would still print its pre-analysis heading above it.
std::string pre_analysis_text(const ChapterDigest& d) {
  std::vector<std::string> lines;
  using unicode::join;
  if (std::string_view s = unicode::trim(d.synopsis); !s.empty()) lines.push_back("Synopsis: " + std::string(s));
  if (!d.entities.empty()) lines.push_back("Entities: " + join(d.entities, ", "));
  if (!d.places.empty()) lines.push_back("Places: " + join(d.places, ", "));
  std::vector<std::string> threads;
  for (const auto& t : d.candidate_threads) {
    if (t.name.empty()) continue;
    std::string_view note = unicode::trim(t.note);
    threads.push_back(note.empty() ? t.name : t.name + " \u2014 " + std::string(note));
  }
  if (!threads.empty()) lines.push_back("Possible threads: " + join(threads, "; "));
  if (!d.setups.empty()) lines.push_back("Setups: " + join(d.setups, "; "));
  if (lines.empty()) return "(no pre-analysis available)";
  return join(lines, "\n");
}

std::string content_hash(std::string_view text) {
  std::string data(text);
  // The added byte counts towards the hashed length, so even an empty text hashes one byte.
  // Leaving it out would change every hash and break matches with stored ones.
  data.push_back(static_cast<char>(0xFF));
  uint64_t h = SipHash13{}.hash(data);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills the digits from the right, lowest four bits first. Leading zeros stay, so a hash value
  // of 0x2f gives fourteen zeros and "2f".
  for (int i = 15; i >= 0; --i, h >>= 4) out[i] = kHex[h & 0xF];
  return out;
}

}  // namespace tamsel::extract
