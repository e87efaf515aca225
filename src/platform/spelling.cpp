#include "platform/spelling.h"

#include <algorithm>

namespace tamsel::platform {

std::vector<std::string> spell_checking_languages(const std::vector<std::string>& locale_names) {
  std::vector<std::string> out;
  for (const std::string& name : locale_names) {
    if (name.empty() || name == "C" || name == "POSIX") continue;
    // Names with an encoding or a modifier repeat one without it further down the list.
    if (name.find_first_of(".@") != std::string::npos) continue;
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  if (out.empty()) out.push_back("en_US");
  return out;
}

}  // namespace tamsel::platform
