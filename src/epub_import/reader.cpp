/*
 * Opens an EPUB book as a ZIP archive and reads the data that describes it: metadata, manifest,
 * spine, front matter and table of contents. EpubBook::open runs the steps in a fixed order: the
 * archive, the container that names the package document, the package document, then the table of
 * contents, which needs the manifest gathered before it. Their reads go through read_bytes, which
 * charges each unpacked piece to one total kept for the whole book. Going over that total leaves a
 * message in overrun_, which open turns into a failure. Paths inside the archive are brought to
 * one plain form by resolve_href, so manifest items, links and archive entries can be matched as
 * strings.
 */
#include "epub_import/reader.h"
#include "core/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <pugixml.hpp>

#include "core/unicode.h"

namespace tamsel::epub_import {

// Splits `list` at spaces, tabs and line ends and compares whole tokens with case kept: "scripted
// nav" holds "nav", "navigation" does not. An empty token is never found.
bool has_token(std::string_view list, std::string_view token) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ' ' || list[i] == '\t' || list[i] == '\n' || list[i] == '\r')) ++i;
    std::size_t j = i;
    while (j < list.size() && !(list[j] == ' ' || list[j] == '\t' || list[j] == '\n' || list[j] == '\r')) ++j;
    if (j > i && list.substr(i, j - i) == token) return true;
    i = j;
  }
  return false;
}

namespace {

// Local name of an XML name ("dc:title" -> "title").
std::string_view local_name(const char* name) {
  std::string_view n(name);
  // The last colon counts, and a name without one is returned whole. The view points into the
  // document's own storage, so it must not outlive the document.
  auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

bool is_named(const pugi::xml_node& node, std::string_view name) {
  return node.type() == pugi::node_element && local_name(node.name()) == name;
}

// Looks at direct children only. With no match the result is a null node, on which pugixml calls
// give null nodes and empty strings, so lookups can be chained without a test between them.
pugi::xml_node child_named(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (is_named(c, name)) return c;
  return {};
}

// The value of the attribute whose local name is `name`.
std::string attribute(const pugi::xml_node& node, std::string_view name) {
  // The prefix is ignored, so "epub:type" is found as "type". A missing attribute and an empty one
  // both give an empty string.
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (local_name(a.name()) == name) return a.value();
  return {};
}

// Every text below `node`, in document order; walked without recursion.
std::string text_of(const pugi::xml_node& node) {
  std::string out;
  pugi::xml_node cur = node.first_child();
  while (cur) {
    // Pieces are joined with nothing between them: "Part <b>One</b>" gives "Part One" only because
    // its own space is kept by the parser.
    if (cur.type() == pugi::node_pcdata || cur.type() == pugi::node_cdata) out += cur.value();
    if (cur.first_child()) {
      cur = cur.first_child();
      continue;
    }
    while (cur && cur != node && !cur.next_sibling()) cur = cur.parent();
    if (!cur || cur == node) break;
    cur = cur.next_sibling();
  }
  return out;
}

// The next element after `cur` in document order below `root`, or none.
pugi::xml_node next_element(const pugi::xml_node& root, pugi::xml_node cur) {
  // The first call passes the root itself as `cur`, which steps down to its first child. `cur`
  // must be the root or lie below it, because the climb back up ends only on reaching the root.
  while (true) {
    if (cur.first_child()) {
      cur = cur.first_child();
    } else {
      while (cur != root && !cur.next_sibling()) cur = cur.parent();
      if (cur == root) return {};
      cur = cur.next_sibling();
    }
    if (cur.type() == pugi::node_element) return cur;
  }
}

// The entry of the nearest element named `name` that holds `node` (below `root`), looked
// for a few levels up: a nested list sits in its parent's item, perhaps in a wrapper.
std::size_t nearest_entry(const pugi::xml_node& node, const pugi::xml_node& root, std::string_view name,
                          const std::unordered_map<std::size_t, std::size_t>& entries) {
  // For a list item nested directly, the first level up is the list and the second the parent
  // item; a wrapper around the list makes it the third.
  constexpr int kLevels = 4;
  pugi::xml_node up = node.parent();
  for (int i = 0; i < kLevels && up && up != root; ++i, up = up.parent()) {
    if (!is_named(up, name)) continue;
    auto it = entries.find(up.hash_value());
    // The nearest element of that name decides, even when it has no entry: the search does not go
    // on to an outer one, and the node then counts as top level.
    return it == entries.end() ? kNoEntry : it->second;
  }
  return kNoEntry;
}

// Parses XML without DOCTYPE processing: entity references other than the five built-in
// ones and character references stay as text, and nothing outside the buffer is read.
bool parse_xml(pugi::xml_document& doc, const std::string& text) {
  // Whitespace-only text is kept so that words in neighbouring elements do not run together in
  // text_of. Comments and processing instructions are not asked for, so they make no nodes.
  const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute |
                           pugi::parse_eol | pugi::parse_ws_pcdata;
  // load_buffer parses a copy, so `text` may be destroyed while the document is still in use.
  return static_cast<bool>(doc.load_buffer(text.data(), text.size(), options, pugi::encoding_auto));
}

std::string zip_error_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  // The message belongs to the error object, so it is copied before zip_error_fini releases it.
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

// The le functions build numbers byte by byte, lowest first, so neither the alignment of `p` nor
// the machine's byte order matters: 0x34, 0x12 gives 0x1234.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const unsigned char* p) {
  // The upper half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
  return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

}  // namespace

// "OEBPS/text/a.xhtml" gives "OEBPS/text". A file at the archive's root gives an empty string,
// which resolve_href accepts as the root.
std::string folder_of(const std::string& archive_path) {
  auto slash = archive_path.rfind('/');
  return slash == std::string::npos ? std::string() : archive_path.substr(0, slash);
}

// Turns a link into an archive path without a leading slash, empty parts, "." or "..". From
// "OEBPS/text", "../img/a%20b.png" is joined to "OEBPS/text/../img/a b.png" and comes out as
// "OEBPS/img/a b.png". There is no result for an empty link, one that climbs above the root, or
// one that names only the root.
std::optional<std::string> resolve_href(std::string_view base_folder, std::string_view href) {
  href = strip_fragment(href);
  // The query is cut before decoding, so an escaped "%3F" stays in the file name as a question
  // mark.
  if (auto q = href.find('?'); q != std::string_view::npos) href = href.substr(0, q);
  if (href.empty()) return std::nullopt;
  std::string decoded;
  decoded.reserve(href.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Decoding comes before the split into parts, so an escaped ".." or slash is treated just like a
  // plain one.
  for (std::size_t i = 0; i < href.size(); ++i) {
    // Both hex digits must be there: "%20" becomes 2 * 16 + 0 = 32, a space, while "100%" and
    // "%zz" are kept as written.
    if (href[i] == '%' && i + 2 < href.size() && hex(href[i + 1]) >= 0 && hex(href[i + 2]) >= 0) {
      decoded += static_cast<char>(hex(href[i + 1]) * 16 + hex(href[i + 2]));
      i += 2;
    } else {
      decoded += href[i];
    }
  }
  std::string joined;
  // A link with a leading slash starts at the archive's root and ignores the base folder.
  if (!decoded.empty() && decoded[0] == '/')
    joined = decoded;
  else
    joined = std::string(base_folder) + "/" + decoded;
  // The parts are views into `joined`, which must stay unchanged until `out` is built.
  std::vector<std::string_view> parts;
  std::string_view rest(joined);
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "../../x" from "OEBPS" removes "OEBPS" with its first "..", finds nothing left for the
      // second and is refused.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

namespace {

// The number of entries declared at the end of the open file `fd`, read with pread so the
// file's offset stays where it was.
std::optional<uint64_t> declared_entry_count_at(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // pread may return less than was asked for, so it is repeated until `n` bytes are in. An error
  // or an early end of the file fails the whole read.
  auto read_at = [fd](unsigned char* into, std::size_t n, uint64_t at) {
    std::size_t done = 0;
    while (done < n) {
      ssize_t got = ::pread(fd, into + done, n - done, static_cast<off_t>(at + done));
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  };
  // Stays empty when no end record is found. The scan does not stop at the first match, since a
  // comment may hold the same four bytes; the largest count found wins.
  std::optional<uint64_t> best;
  // The record (22 bytes) plus the longest comment, and room for the ZIP64 locator.
  const uint64_t window = std::min<uint64_t>(size, 22 + 65535 + 20);
  std::vector<unsigned char> tail(static_cast<std::size_t>(window));
  if (window < 22 || !read_at(tail.data(), tail.size(), size - window)) return best;
  // The index is signed so that the loop can end below zero. A file of exactly 22 bytes is tested
  // once, at 0.
  for (long i = static_cast<long>(window) - 22; i >= 0; --i) {
    const unsigned char* p = tail.data() + i;
    if (le32(p) != 0x06054b50) continue;
    uint64_t count = std::max(le16(p + 8), le16(p + 10));
    // A ZIP64 locator just before the record points at the ZIP64 record.
    if (i >= 20 && le32(p - 20) == 0x07064b50) {
      uint64_t at = le64(p - 20 + 8);
      unsigned char rec[56];
      // The 16-bit counts cannot go past 65535, so for 70000 entries the number comes from here.
      // The offset is read from the file, so it is checked against the size, and a record cut
      // short is ignored.
      if (at < size && read_at(rec, sizeof rec, at) && le32(rec) == 0x06064b50)
        count = std::max({count, le64(rec + 24), le64(rec + 32)});
    }
    best = std::max(best.value_or(0), count);
  }
  return best;
}

}  // namespace

// The caller owns the descriptor returned, which is -1 with errno set when the file cannot be
// opened.
int open_book_file(const std::string& path) {
  // Without O_NONBLOCK a FIFO put where the book should be would wait for a writer.
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// Uses a descriptor of its own, closed on return. An empty result means either that the file could
// not be opened or that no count was found.
std::optional<uint64_t> declared_entry_count(const std::string& path) {
  UniqueFd fd(open_book_file(path));
  if (!fd) return std::nullopt;
  return declared_entry_count_at(fd.get());
}

// Owns the libzip handle. zip_discard closes it without writing anything back, and `zip` stays
// null if opening failed, so the destructor tests it.
struct EpubBook::Archive {
  zip_t* zip = nullptr;
  ~Archive() {
    if (zip) zip_discard(zip);
  }
};

// The special members are defined here because destroying the archive through its unique_ptr needs
// the complete Archive type.
EpubBook::EpubBook() = default;
EpubBook::EpubBook(EpubBook&&) noexcept = default;
EpubBook& EpubBook::operator=(EpubBook&&) noexcept = default;
EpubBook::~EpubBook() = default;

// Unpacks one entry in pieces of up to 64 KiB and checks the limits against the bytes that really
// come out, so the size stated in the archive plays no part.
std::expected<std::string, ReadFailure> EpubBook::read_bytes(const std::string& archive_path,
                                                             std::size_t max_bytes) {
  // Reset before the lookup, so it is 0 after a missing entry. After a read that fails part way it
  // holds the bytes unpacked until then.
  last_inflated_ = 0;
  zip_int64_t index = zip_name_locate(archive_->zip, archive_path.c_str(), 0);
  if (index < 0) return std::unexpected(ReadFailure::Missing);
  zip_file_t* file = zip_fopen_index(archive_->zip, static_cast<zip_uint64_t>(index), 0);
  if (!file) return std::unexpected(ReadFailure::Unreadable);
  std::string out;
  char buffer[1 << 16];
  std::expected<std::string, ReadFailure> result;
  while (true) {
    zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) {
      result = std::unexpected(ReadFailure::Unreadable);
      break;
    }
    if (n == 0) {
      result = std::move(out);
      break;
    }
    last_inflated_ += static_cast<std::size_t>(n);
    // The book's total is charged first, so a piece that breaks both limits is reported as
    // TooMuch, not TooLarge.
    if (!charge(static_cast<std::size_t>(n))) {
      result = std::unexpected(ReadFailure::TooMuch);
      break;
    }
    // Exactly `max_bytes` is allowed. With a limit of 100000, a piece of 65536 and one of 34464
    // pass, and one more byte gives TooLarge.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      result = std::unexpected(ReadFailure::TooLarge);
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  zip_fclose(file);
  return result;
}

// The bytes are added before the test and not taken back, so once the total is over the limit
// later charges fail too. Reaching the limit exactly still passes.
bool EpubBook::charge(std::size_t bytes) {
  total_read_ += bytes;
  if (total_read_ <= limits_.max_total_bytes) return true;
  overrun_ = "more than " + std::to_string(limits_.max_total_bytes >> 20) +
             " MiB would be unpacked from the book";
  return false;
}

std::expected<std::string, ReadFailure> EpubBook::read_text(const std::string& archive_path,
                                                            std::size_t max_bytes) {
  auto bytes = read_bytes(archive_path, max_bytes);
  if (!bytes) return bytes;
  // Text in another encoding, such as UTF-16 with its byte order mark, ends here as Unreadable.
  // The UTF-8 mark is removed, so callers get the text without it.
  if (!unicode::is_valid_utf8(*bytes)) return std::unexpected(ReadFailure::Unreadable);
  if (bytes->starts_with("\xEF\xBB\xBF")) bytes->erase(0, 3);
  return bytes;
}

// Takes over `descriptor` whether or not it succeeds, so the caller must not close it.
std::expected<EpubBook, std::string> EpubBook::open(int descriptor, const Limits& limits) {
  auto book = open_archive(descriptor, limits);
  if (!book) return book;
  auto package_path = book->read_container();
  if (!package_path) return std::unexpected(package_path.error());
  if (auto package = book->read_package(*package_path); !package) return std::unexpected(package.error());
  // read_toc returns nothing and treats a failed read as a missing table of contents, so a total
  // overrun that happens there is only noticed by this check.
  if (!book->overrun_.empty()) return std::unexpected(book->overrun_);
  return book;
}

// The descriptor passes from UniqueFd to the stream, then to the zip source, then to the archive.
// Each early return must leave exactly one of them to close it.
std::expected<EpubBook, std::string> EpubBook::open_archive(int descriptor, const Limits& limits) {
  UniqueFd held(descriptor);
  FILE* file = ::fdopen(held.get(), "rb");
  if (!file) return std::unexpected(zip_error_text(ZIP_ER_OPEN));
  // The stream holds the descriptor from here on.
  const int fd = held.release();
  // The file is the archive source's from here on: freeing the source closes it.
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
  if (!source) {
    std::fclose(file);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  // Frees the source, and the file with it, on the returns before the archive has taken it over.
  // zip_open_from_source leaves the source with the caller when it fails.
  struct SourceRef {
    zip_source_t* source;
    ~SourceRef() {
      if (source) zip_source_free(source);
    }
  } owned{source};
  // Counted before libzip reads the central directory, whose size follows the count.
  if (auto count = declared_entry_count_at(fd); count && *count > limits.max_entries) {
    zip_error_fini(&error);
    return std::unexpected("the archive has " + std::to_string(*count) + " entries, more than " +
                           std::to_string(limits.max_entries));
  }
  EpubBook book;
  book.limits_ = limits;
  book.archive_ = std::make_unique<Archive>();
  book.archive_->zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!book.archive_->zip) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_error_fini(&error);
  owned.source = nullptr;  // the archive holds it now
  // Checked again with the count libzip found, because the count read from the end of the file may
  // be absent or differ.
  zip_int64_t entries = zip_get_num_entries(book.archive_->zip, 0);
  if (entries < 0 || static_cast<uint64_t>(entries) > limits.max_entries)
    return std::unexpected("the archive has " + std::to_string(entries) + " entries, more than " +
                           std::to_string(limits.max_entries));
  return book;
}

// Turns a ReadFailure into a message for the user, in which `what` names the file's role. For
// TooMuch, the message is the one charge has just stored.
std::expected<std::string, std::string> EpubBook::read_package_file(const std::string& name, const char* what) {
  auto text = read_text(name, limits_.max_package_bytes);
  if (text) return std::move(*text);
  switch (text.error()) {
    case ReadFailure::Missing: return std::unexpected(std::string(what) + " not found: " + name);
    case ReadFailure::TooLarge:
      return std::unexpected(std::string(what) + " is larger than " +
                             std::to_string(limits_.max_package_bytes >> 20) + " MiB: " + name);
    case ReadFailure::TooMuch: return std::unexpected(overrun_);
    case ReadFailure::Unreadable: break;
  }
  return std::unexpected(std::string(what) + " cannot be read: " + name);
}

std::expected<std::string, std::string> EpubBook::read_container() {
  auto container_text = read_package_file("META-INF/container.xml", "container");
  if (!container_text) return std::unexpected(container_text.error());
  pugi::xml_document container;
  if (!parse_xml(container, *container_text)) return std::unexpected("container is not well-formed XML");
  std::string package_path;
  for (pugi::xml_node n = next_element(container, container); n; n = next_element(container, n)) {
    // The first rootfile with a path decides. The loop ends even if that path cannot be resolved,
    // and the container then counts as naming no package document.
    if (is_named(n, "rootfile") && !attribute(n, "full-path").empty()) {
      if (auto p = resolve_href("", attribute(n, "full-path"))) package_path = *p;
      break;
    }
  }
  if (package_path.empty()) return std::unexpected("container names no package document");
  return package_path;
}

std::expected<void, std::string> EpubBook::read_package(const std::string& package_path) {
  auto package_text = read_package_file(package_path, "package document");
  if (!package_text) return std::unexpected(package_text.error());
  pugi::xml_document package_doc;
  if (!parse_xml(package_doc, *package_text))
    return std::unexpected("package document is not well-formed XML: " + package_path);
  pugi::xml_node package = package_doc.document_element();
  if (!is_named(package, "package"))
    return std::unexpected("package document has no package element: " + package_path);
  const std::string folder = folder_of(package_path);

  if (pugi::xml_node metadata = child_named(package, "metadata")) {
    // Nested elements get entries of their own, and the text of an outer element includes theirs.
    for (pugi::xml_node n = next_element(metadata, metadata); n; n = next_element(metadata, n))
      metadata_.push_back({std::string(local_name(n.name())), text_of(n)});
  }
  if (pugi::xml_node manifest = child_named(package, "manifest")) {
    for (pugi::xml_node n = manifest.first_child(); n; n = n.next_sibling()) {
      if (!is_named(n, "item")) continue;
      ManifestItem item;
      // An item whose link cannot be resolved is kept with an empty path, so its id is still
      // known.
      item.path = resolve_href(folder, attribute(n, "href")).value_or("");
      item.properties = attribute(n, "properties");
      item.media_type = attribute(n, "media-type");
      // Must come before the item is moved into the manifest below, which may leave its path
      // empty.
      if (has_token(item.properties, "nav")) nav_paths_.push_back(item.path);
      // With a repeated id the first item stays.
      manifest_.try_emplace(attribute(n, "id"), std::move(item));
    }
  }
  std::string ncx_id;
  if (pugi::xml_node spine = child_named(package, "spine")) {
    ncx_id = attribute(spine, "toc");
    page_direction_ = attribute(spine, "page-progression-direction");
    // Spine order is kept as written, and an idref is not checked against the manifest here.
    for (pugi::xml_node n = spine.first_child(); n; n = n.next_sibling())
      if (is_named(n, "itemref")) spine_.push_back({attribute(n, "idref"), attribute(n, "properties")});
  }
  // The cover and the title page the package's guide names.
  if (pugi::xml_node guide = child_named(package, "guide")) {
    for (pugi::xml_node n = guide.first_child(); n; n = n.next_sibling()) {
      if (!is_named(n, "reference")) continue;
      const std::string type = attribute(n, "type");
      if (type != "cover" && type != "title-page" && type != "titlepage") continue;
      if (auto path = resolve_href(folder, attribute(n, "href"))) front_matter_.push_back(*path);
    }
  }
  // Comes last because it looks up nav_paths_ and manifest_. A book without a usable table of
  // contents still opens.
  read_toc(folder, attribute(package, "version"), ncx_id);
  return {};
}

void EpubBook::read_toc(const std::string& package_folder, const std::string& version,
                        const std::string& ncx_id) {
  (void)package_folder;
  // Links are relative to the document that holds them, and the fragment is put back because
  // several entries may point into one file: "ch1.xhtml#s2" in "OEBPS/nav.xhtml" gives
  // "OEBPS/ch1.xhtml#s2".
  auto target_of = [](const std::string& holder, std::string_view href) -> std::optional<std::string> {
    auto path = resolve_href(folder_of(holder), href);
    if (!path) return std::nullopt;
    auto hash = href.find('#');
    if (hash != std::string_view::npos) *path += std::string(href.substr(hash));
    return path;
  };
  // An oversized NCX or navigation document means the book has no table of contents.
  bool oversized = false;
  auto load = [&](const std::string& path, pugi::xml_document& doc) {
    if (path.empty()) return false;
    auto text = read_text(path, limits_.max_package_bytes);
    if (!text && text.error() == ReadFailure::TooLarge) oversized = true;
    return text && parse_xml(doc, *text);
  };

  if (version.starts_with("3")) {
    // The first navigation document decides: the pass either returns with its list or breaks off
    // to try the NCX.
    for (const std::string& nav_path : nav_paths_) {
      pugi::xml_document doc;
      if (!load(nav_path, doc)) break;
      pugi::xml_node nav;
      for (pugi::xml_node n = next_element(doc, doc); n; n = next_element(doc, n)) {
        if (!is_named(n, "nav")) continue;
        if (has_token(attribute(n, "type"), "landmarks")) {
          // The cover and the title page its landmarks name.
          for (pugi::xml_node a = next_element(n, n); a; a = next_element(n, a)) {
            if (!is_named(a, "a")) continue;
            const std::string type = attribute(a, "type");
            if (!has_token(type, "cover") && !has_token(type, "titlepage")) continue;
            if (auto path = resolve_href(folder_of(nav_path), attribute(a, "href"))) front_matter_.push_back(*path);
          }
        }
        // The first toc element is kept, but the walk goes on, since the landmarks may come after
        // it.
        if (!nav && has_token(attribute(n, "type"), "toc")) nav = n;
      }
      pugi::xml_node list = nav ? child_named(nav, "ol") : pugi::xml_node();
      if (!list) break;
      // Each list item's own link or label, nested items after their parent's.
      std::unordered_map<std::size_t, std::size_t> entry_of_item;  // list item -> its entry
      for (pugi::xml_node c = next_element(list, list); c; c = next_element(list, c)) {
        if (!(is_named(c, "a") || is_named(c, "span")) || !is_named(c.parent(), "li")) continue;
        pugi::xml_node first = c.parent().first_child();
        while (first && !(is_named(first, "a") || is_named(first, "span"))) first = first.next_sibling();
        // Only the first link or label directly in a list item makes an entry, so an item with a
        // span followed by a link gives one entry, not two.
        if (first != c) continue;
        TocEntry entry{text_of(c), ""};
        if (auto t = target_of(nav_path, attribute(c, "href"))) entry.target = *t;
        // The size before the push is the index the entry is about to get. nearest_entry starts at
        // the item's parent, so the item cannot find itself.
        entry_of_item.emplace(c.parent().hash_value(), toc_.size());
        add_entry(std::move(entry), nearest_entry(c.parent(), list, "li", entry_of_item));
      }
      return;
    }
  }
  auto ncx = manifest_.find(ncx_id);
  // The empty id is tested on its own because a manifest item without an id is stored under the
  // empty string and would be found.
  if (oversized || ncx_id.empty() || ncx == manifest_.end()) return;
  pugi::xml_document doc;
  if (!load(ncx->second.path, doc)) return;
  pugi::xml_node map = child_named(doc.document_element(), "navMap");
  if (!map) return;
  std::unordered_map<std::size_t, std::size_t> entry_of_point;  // navPoint -> its entry
  // The walk meets a navPoint before those nested in it, so a parent's entry is recorded by the
  // time its children look for it.
  for (pugi::xml_node p = next_element(map, map); p; p = next_element(map, p)) {
    if (!is_named(p, "navPoint")) continue;
    TocEntry entry{text_of(child_named(child_named(p, "navLabel"), "text")), ""};
    if (auto t = target_of(ncx->second.path, attribute(child_named(p, "content"), "src")))
      entry.target = *t;
    entry_of_point.emplace(p.hash_value(), toc_.size());
    add_entry(std::move(entry), nearest_entry(p, map, "navPoint", entry_of_point));
  }
}

// `parent` must be kNoEntry or the index of an entry already in toc_. Indexes are used because
// push_back may move the entries, which would break pointers to them.
void EpubBook::add_entry(TocEntry entry, std::size_t parent) {
  entry.parent = parent;
  if (parent != kNoEntry) toc_[parent].has_children = true;
  toc_.push_back(std::move(entry));
}

}  // namespace tamsel::epub_import
