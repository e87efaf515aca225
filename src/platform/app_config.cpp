/*
 * Assembles the program's configuration and works out the window's opening size. The defaults come
 * from the header; the icon pixels and the update feed's build-time values are filled in here.
 */
#include "platform/app_config.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/asset_table.h"

namespace tamsel::platform {

WindowSize first_window_size(const WindowConfig& window, int area_width, int area_height) {
  // With a minimum of 900, a wanted 1280 becomes 1000 on an area of 1000, but 900 on an area of
  // 800.
  auto fit = [](int want, int area, int least) { return area > 0 && want > area ? std::max(area, least) : want; };
  WindowSize size{fit(window.width, area_width, window.min_width), fit(window.height, area_height, window.min_height),
                  false};
  size.fills_area = size.width != window.width || size.height != window.height;
  return size;
}

namespace {

// An amber rounded square with a dark "T": drawn rather than stored so the program needs
// no image decoder for its icon.
std::array<uint8_t, 32 * 32 * 4> draw_icon() {
  std::array<uint8_t, 32 * 32 * 4> px{};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      uint8_t* p = &px[(y * 32 + x) * 4];
      // Distance beyond a central square, zero inside it, which rounds the corners at radius 5:
      // pixel (0,0) gives 25 + 25 and stays transparent, (0,15) gives 25 + 0 and is painted.
      double dx = std::max(0.0, std::abs(x - 15.5) - 10.5);
      double dy = std::max(0.0, std::abs(y - 15.5) - 10.5);
      bool inside = dx * dx + dy * dy <= 25.0;
      if (!inside) continue;
      bool letter = (y >= 8 && y <= 11 && x >= 8 && x <= 23) || (x >= 14 && x <= 17 && y >= 8 && y <= 24);
      p[0] = letter ? 0x2b : 0xe6;
      p[1] = letter ? 0x21 : 0xa7;
      p[2] = letter ? 0x1a : 0x57;
      p[3] = 0xff;
    }
  }
  return px;
}

}  // namespace

AppConfig generated_app_context() {
  AppConfig config;
  // The lookup also decompresses the page, so a corrupt one stops the start here too.
  if (!AssetTable::get("/" + config.window.page))
    throw std::runtime_error("the asset table holds no /" + config.window.page);
  config.icon = draw_icon();
  config.update_host = TAMSEL_UPDATE_HOST;
  config.update_pubkey = TAMSEL_UPDATE_PUBKEY;
  return config;
}

}  // namespace tamsel::platform
