#include "agent/tools/launch.h"

#include <array>
#include <string_view>

namespace kivo {

Status open_app_blocking(Platform& platform, std::string app) {
  return platform.start_process(app);
}

Status open_path_blocking(Platform& platform, std::string path) {
  return platform.open_path(path);
}

Status launch_chrome_blocking(Platform& platform) {
  constexpr std::array<std::string_view, 3> kNames{"chrome", "google-chrome", "chromium"};
  for (std::string_view name : kNames) {
    if (platform.start_process(name)) return {};
  }
  return Error("could not launch Chrome — no Chrome/Chromium install found");
}

}  // namespace kivo
