/*
 * Assembles the application's description as one AppContext value, from constants, the window
 * list, the resolved grant and an icon computed in code. Nothing is read from disk here. The
 * context holds its strings, windows and icon itself but only points to the embedded asset table.
 */
#include "manifest/manifest.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kivo {
namespace {

// The mark: a hexagon with soft corners in a magenta-to-pink gradient, drawn with 4x4 supersampling.
WindowIcon draw_mark(int size) {
  WindowIcon icon{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4, 0)};
  const double centre = size / 2.0;
  const double apothem = size * 0.42;
  // A pointy-top hexagon as the largest of its edge projections; a smooth maximum rounds the corners.
  const auto hexagon_distance = [&](double x, double y) {
    // Taking absolute values folds the hexagon into one quadrant, where two sides are enough: a is
    // the projection onto the vertical side's normal, b onto the slanted side's normal (cos 60,
    // sin 60).
    const double a = std::abs(x);
    const double b = 0.5 * std::abs(x) + 0.866025404 * std::abs(y);
    constexpr double k = 1.5;
    // Where a equals b the smooth maximum exceeds both by ln 2 / 1.5, about 0.46 pixels, which
    // pulls the outline inwards where those sides meet. The result is zero or less inside the
    // shape.
    return std::log(std::exp(k * a) + std::exp(k * b)) / k - apothem;
  };
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int inside = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          // Samples sit at the centres of a 4x4 grid, at offsets 0.125, 0.375, 0.625 and 0.875
          // within the pixel, measured from the image centre.
          const double px = x + (sx + 0.5) / 4.0 - centre;
          const double py = y + (sy + 0.5) / 4.0 - centre;
          if (hexagon_distance(px, py) <= 0) ++inside;
        }
      }
      // The gradient runs along the diagonal: for size 16, t is 0 at the top left and 30 / 30 = 1
      // at the bottom right. The size must be at least 2, or this divides zero by zero.
      const double t = (x + y) / (2.0 * (size - 1));
      auto* pixel = &icon.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      pixel[0] = static_cast<std::uint8_t>(std::lround(0xb0 + t * (0xf4 - 0xb0)));  // magenta to pink
      pixel[1] = static_cast<std::uint8_t>(std::lround(0x1e + t * (0x72 - 0x1e)));
      pixel[2] = static_cast<std::uint8_t>(std::lround(0x8c + t * (0xb6 - 0x8c)));
      // Alpha is the share of the 16 samples inside: 0 gives 0, 8 gives 127, 16 gives 255. The
      // colour channels are not multiplied by it.
      pixel[3] = static_cast<std::uint8_t>(inside * 255 / 16);
    }
  }
  return icon;
}

}  // namespace

// Fields left out keep the defaults of WindowDefinition, so the popover still takes the focus and
// the orb stays resizable. Designated initialisers must follow the declaration order of the
// struct.
std::vector<WindowDefinition> manifest_windows() {
  return {
      WindowDefinition{.label = "main",
                       .title = "kivo: Your AI Desktop Assistant",
                       .width = 1000,
                       .height = 700,
                       .min_width = 760,
                       .min_height = 540},
      WindowDefinition{.label = "popover",
                       .title = "kivo",
                       .width = 380,
                       .height = 152,
                       .resizable = false,
                       .decorations = false,
                       .transparent = true,
                       .always_on_top = true,
                       .skip_taskbar = true,
                       .shadow = false},
      WindowDefinition{.label = "orb",
                       .title = "kivo",
                       .width = 108,
                       .height = 96,
                       .decorations = false,
                       .transparent = true,
                       .always_on_top = true,
                       .skip_taskbar = true,
                       .shadow = false,
                       .focus = false},
  };
}

AppContext build_app_context() {
  AppContext context;
  context.product_name = kProductName;
  context.identifier = kBundleIdentifier;
  context.package = PackageInfo{
      .name = "kivo",
      .version = kAppVersion,
      .authors = "Vandrel",
      .description = "kivo \u2014 selection actions and filesystem agent powered by self-hosted LLMs",
  };
  context.dev_url = "http://localhost:1420";
  context.frontend_dist = "../dist";
  context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                          "icons/icon.ico"};
  context.windows = manifest_windows();
  context.content_security_policy = kContentSecurityPolicy;
  context.grant = resolve_capability_grant();
  // The update endpoint is the default backend URL followed directly by the path; its double-brace
  // placeholders are left unfilled here.
  context.plugins = OrderedJson{
      {"updater",
       OrderedJson{
           {"endpoints", OrderedJson::array({std::string(kDefaultBackendUrl) + kUpdateEndpointPath})},
           {"pubkey", kUpdaterPublicKey},
           {"windows", OrderedJson{{"installMode", "passive"}}},
       }},
  };
  // A borrowed pointer: copies of the context share the one table, which must outlive them.
  context.assets = &embedded_assets();
  context.default_icon = draw_mark(16);
  return context;
}

AppContext generate_context() {
  return build_app_context();
}

}  // namespace kivo
