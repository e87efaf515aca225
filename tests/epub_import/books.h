// Small EPUB books built inside the tests: ZIP archives written with libzip, and the XML
// of the package, NCX and chapter documents.
#pragma once

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tamsel::testing {

struct ZipEntry {
  std::string name;
  std::string data;
};

// Builds a fresh archive with the entries in the order given. A libzip failure aborts the program
// rather than leaving a test to run on a missing book.
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  std::filesystem::remove(path);
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) std::abort();
  for (const ZipEntry& e : entries) {
    // libzip reads the buffer at close time; keep a copy alive until then.
    char* copy = static_cast<char*>(std::malloc(e.data.size() + 1));
    // The spare byte allocated keeps the pointer non-null for an empty entry, where malloc(0) may
    // return null.
    std::memcpy(copy, e.data.data(), e.data.size());
    // The final 1 hands copy to libzip, which releases it with free(), so it must come from
    // malloc.
    zip_source_t* src = zip_source_buffer(z, copy, e.data.size(), 1);
    // With ZIP_FL_OVERWRITE a repeated name replaces the earlier entry.
    if (zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) std::abort();
  }
  if (zip_close(z) != 0) std::abort();
}

// Every entry of the ZIP file at `path`, by name; empty when it cannot be opened.
inline std::map<std::string, std::string> read_zip(const std::filesystem::path& path) {
  std::map<std::string, std::string> out;
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (!f) continue;
    std::string data;
    char buf[4096];
    // zip_fread gives 0 at the end and -1 on an error; both end the loop. Appending by length
    // keeps zero bytes.
    for (zip_int64_t got; (got = zip_fread(f, buf, sizeof buf)) > 0;) data.append(buf, static_cast<std::size_t>(got));
    zip_fclose(f);
    out[zip_get_name(z, static_cast<zip_uint64_t>(i), 0)] = std::move(data);
  }
  zip_discard(z);
  return out;
}

// The path goes in as it stands, so a caller must escape XML's special characters itself.
inline std::string container_xml(const std::string& package_path) {
  return "<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
         "<rootfile full-path=\"" + package_path +
         "\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>";
}

// `n` distinct words.
inline std::string words(int n, const std::string& stem = "word") {
  std::string out;
  // Numbers start at 1: words(3) gives "word1 word2 word3", and words(0) an empty string.
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + stem + std::to_string(i + 1);
  return out;
}

inline std::string xhtml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
         "<head><title>t</title><style>p{margin:0}</style></head><body>" + body + "</body></html>";
}

struct Item {
  std::string id;
  std::string href;
  std::string properties;
};

// Manifest and spine keep the order of their vectors, and a spine string must be the id of an Item
// to resolve. toc_id refers to an item in the same way and adds no attribute when empty. prolog
// lands between the XML declaration and the root element, where a DOCTYPE may stand.
inline std::string package_xml(const std::string& metadata, const std::vector<Item>& manifest,
                               const std::vector<std::string>& spine, const std::string& toc_id = "",
                               const std::string& version = "2.0", const std::string& prolog = "") {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + prolog +
                    "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"" + version +
                    "\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" + metadata +
                    "</metadata><manifest>";
  for (const Item& i : manifest) {
    out += "<item id=\"" + i.id + "\" href=\"" + i.href + "\" media-type=\"application/xhtml+xml\"";
    if (!i.properties.empty()) out += " properties=\"" + i.properties + "\"";
    out += "/>";
  }
  out += "</manifest><spine" + (toc_id.empty() ? std::string() : " toc=\"" + toc_id + "\"") + ">";
  for (const std::string& s : spine) out += "<itemref idref=\"" + s + "\"/>";
  out += "</spine></package>";
  return out;
}

// nested takes further nav_point results and puts them inside this one, so calls nest as the
// contents do; entries on one level are simply concatenated.
inline std::string nav_point(const std::string& label, const std::string& src,
                             const std::string& nested = "") {
  return "<navPoint><navLabel><text>" + label + "</text></navLabel><content src=\"" + src + "\"/>" +
         nested + "</navPoint>";
}

inline std::string ncx_xml(const std::string& points, const std::string& prolog = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + prolog +
         "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\"><navMap>" + points +
         "</navMap></ncx>";
}

// A poem of two stanzas, its lines ended by <br/>: literal emphasis marks and underscores,
// and lines that begin as a heading, a list item and a numbered item would.
inline const std::string kTidePoem =
    "<h2>Tide</h2><p class=\"stanza\">The *sea* comes in,<br/>the sea goes out,<br/># of the waves<br/>"
    "- no one keeps count,<br/>1. first light<br/>snake_case and under_score</p>"
    "<p class=\"stanza\">And still the shore<br/>\n   remains.<br/><br/>Gulls.</p>";

// Sets the "encrypted" flag of the named entry in its local and central headers.
inline void mark_encrypted(const std::filesystem::path& path, const std::string& name) {
  // Works on the raw bytes: just the flag changes, and the entry's data stays as it was.
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  // Offsets count from the signature: the flags stand at byte 6 of a local header and 8 of a
  // central one, the name at 30 and 46.
  for (auto [sig, flag_at, name_at] : {std::tuple{std::string("PK\x03\x04", 4), 6, 30},
                                       std::tuple{std::string("PK\x01\x02", 4), 8, 46}}) {
    for (std::size_t at = bytes.find(sig); at != std::string::npos; at = bytes.find(sig, at + 1)) {
      // Encryption is bit 0 of a little-endian field, hence the lowest bit of its first byte.
      if (bytes.compare(at + name_at, name.size(), name) == 0) bytes[at + flag_at] |= 1;
    }
  }
  // The length is unchanged, so the offsets stored in the archive still hold.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace tamsel::testing
