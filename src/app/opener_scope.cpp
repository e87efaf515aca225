#include "app/opener_scope.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

namespace tamsel::app {

namespace fs = std::filesystem;

AppResult<std::string> check_open_url(std::string_view url) {
  auto refused = [&] { return fail(AppError::invalid_argument("url not allowed: " + std::string(url))); };
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return refused();
  std::string scheme;
  for (char ch : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '+' && ch != '-' && ch != '.')
      return refused();
    scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  }
  if (std::any_of(url.begin(), url.end(), [](char ch) {
        return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f;
      }))
    return refused();
  static constexpr std::array<std::string_view, 4> kSchemes{"mailto", "tel", "http", "https"};
  if (std::find(kSchemes.begin(), kSchemes.end(), scheme) == kSchemes.end()) return refused();
  if ((scheme == "http" || scheme == "https") && url.substr(colon + 1, 2) != "//") return refused();
  return std::string(url);
}

AppResult<fs::path> check_export_path(std::string_view text) {
  auto refused = [&] { return fail(AppError::invalid_argument("path not allowed: " + std::string(text))); };
  fs::path given(text);
  if (text.empty() || !given.is_absolute()) return refused();
  for (const auto& part : given)
    if (part == "..") return refused();
  std::error_code ec;
  fs::path canonical = fs::canonical(given, ec);
  if (ec || !fs::is_regular_file(canonical, ec) || ec) return refused();
  static constexpr std::array<std::string_view, 5> kExtensions{".md", ".txt", ".pdf", ".docx",
                                                               ".epub"};
  std::string ext = canonical.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  if (std::find(kExtensions.begin(), kExtensions.end(), ext) == kExtensions.end()) return refused();
  fs::path exports = canonical.parent_path();
  fs::path dot = exports.parent_path();
  fs::path project = dot.parent_path();
  if (exports.filename() != "exports" || dot.filename() != ".tamsel") return refused();
  if (!fs::is_regular_file(project / "project.json", ec) || ec) return refused();
  return canonical;
}

}  // namespace tamsel::app
