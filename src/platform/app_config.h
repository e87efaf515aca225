// The fixed configuration of the desktop program: identity, the one window, the page's
// content security policy and the window icon. Data of the build, never read at run time.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tamsel::platform {

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "Tamsel";
  int width = 1280;
  int height = 820;
  int min_width = 900;
  int min_height = 600;
};

// The window's first size on a screen whose work area (the screen less its panels) is
// `area_width` by `area_height`: the configured size, made smaller where the area is
// (never below the minimum); `fills_area` when it had to be made smaller. An area of 0
// (not known) leaves the configured size.
struct WindowSize {
  int width;
  int height;
  bool fills_area;
  bool operator==(const WindowSize&) const = default;
};
WindowSize first_window_size(const WindowConfig& window, int area_width, int area_height);

struct AppConfig {
  std::string product_name = "Tamsel";
  std::string version = "1.0.0";
  std::string identifier = "com.tamsel.tamsel";
  std::string description = "Tamsel \u2014 a desktop book-writing IDE";
  std::string short_name = "tamsel";
  WindowConfig window;
  // Sent with every response of the program's own origin. The page makes no network
  // request of its own, so it may connect only to its own origin.
  std::string content_security_policy =
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
      "script-src 'self'; connect-src 'self'";
  // The update feed: its origin ("" when this build has none) and the base64 of the
  // minisign public key file that signs its packages.
  std::string update_host;
  std::string update_pubkey;
  // The 32 x 32 window icon as RGBA pixels.
  std::array<uint8_t, 32 * 32 * 4> icon{};
};

// Builds the whole configuration; throws when the embedded page is missing.
AppConfig generated_app_context();

}  // namespace tamsel::platform
