// XML text for the EPUB and DOCX writers.
#pragma once

#include <string>
#include <string_view>

namespace tamsel::exporter::detail {

// `text` without the characters XML 1.0 cannot hold (C0 controls other than TAB, LF and
// CR, U+FFFE, U+FFFF); returned unchanged when it holds none.
std::string xml_clean(std::string_view text);

// xml_clean, then "&", "<", ">" and '"' escaped (for element text and attribute values).
std::string xml_escape(std::string_view text);
// The same, appended to `out`.
void xml_escape_into(std::string_view text, std::string& out);

}  // namespace tamsel::exporter::detail
