// The screenshot of one desktop-operator step on a 1920x1080 Xvfb screen (openbox and a GTK window full of
// text on it): capture + downscale + thumbnail + PNG + base64, next to the bare libpng encode of the same
// frame (with our settings and with libpng's defaults) and to ImageMagick's `import -window root -resize`
// of the same screen (a process of its own, as a tool would be run).
//
// Each benchmark reports the median of its iterations as the counter "median" (seconds); the last one,
// Summary, reports the ratios of the capture's median to the bare encode's and to import's.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/png_encode.h"
#include "desktop/screenshot.h"
#include "platform/linux/x11_platform.h"
#include "platform/posix_process.h"
#include "support/desktop_session.h"
#include "support/temp_dir.h"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

struct Screen {
  std::unique_ptr<DesktopSession> session;
  std::unique_ptr<TextWindow> window;
  TempDir dir;
  CapturedImage frame;  // one capture, for the bare encodes
};

Screen& screen() {
  static std::unique_ptr<Screen> instance = [] {
    auto s = std::make_unique<Screen>();
    auto session = DesktopSession::start("1920x1080x24");
    if (!session) {
      std::fprintf(stderr, "%s\n", session.error().chain().c_str());
      std::exit(1);
    }
    s->session = std::move(*session);
    // A screen like an editor's: lines of varied text over most of it, with the window's frame around.
    std::string text;
    for (int i = 0; i < 400; ++i) {
      text += "line " + std::to_string(i) + ": The quick brown fox jumps over the lazy dog " +
              std::string(static_cast<std::size_t>(i % 37), "abcdefghij"[i % 10]) + " — " +
              std::to_string(i * 7919) + "\n";
    }
    const fs::path fill = s->dir / "text.txt";
    std::ofstream(fill) << text;
    auto window = TextWindow::start(fs::path(KIVO_SOURCE_DIR) / "tests/scripts/text_window.py",
                                    TextWindow::Options{"1900x1040+0+0", fill});
    if (!window) {
      std::fprintf(stderr, "%s\n", window.error().chain().c_str());
      std::exit(1);
    }
    s->window = std::move(*window);
    auto frame = X11Platform().capture_screen();
    if (!frame) {
      std::fprintf(stderr, "%s\n", frame.error().chain().c_str());
      std::exit(1);
    }
    s->frame = std::move(*frame);
    return s;
  }();
  return *instance;
}

std::map<std::string, double>& medians() {
  static std::map<std::string, double> values;
  return values;
}

// Times each iteration itself and reports their median.
template <typename Body>
void timed(benchmark::State& state, const std::string& name, Body body) {
  std::vector<double> seconds;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!body()) {
      state.SkipWithError("the operation failed");
      return;
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    seconds.push_back(elapsed.count());
    state.SetIterationTime(elapsed.count());
  }
  std::sort(seconds.begin(), seconds.end());
  const double median = seconds.empty() ? 0 : seconds[seconds.size() / 2];
  state.counters["median"] = median;
  medians()[name] = median;
}

// Arg: max_image_edge (1920: sent as captured; 1280: shrunk).
void BM_CaptureDownscaleEncode(benchmark::State& state) {
  screen();
  X11Platform platform;
  const auto edge = static_cast<std::uint32_t>(state.range(0));
  std::size_t base64_bytes = 0;
  timed(state, "capture_" + std::to_string(edge), [&] {
    auto shot = capture_and_encode(platform, edge);
    if (shot) base64_bytes = shot->image.size();
    return shot.ok();
  });
  state.counters["base64_bytes"] = static_cast<double>(base64_bytes);
}
BENCHMARK(BM_CaptureDownscaleEncode)
    ->Arg(1920)
    ->Arg(1280)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// The capture alone (RandR, XShm, BGRA to RGBA).
void BM_CaptureOnly(benchmark::State& state) {
  screen();
  X11Platform platform;
  timed(state, "capture_only", [&] { return platform.capture_screen().ok(); });
}
BENCHMARK(BM_CaptureOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);

// Arg: 0 = our settings, 1 = libpng's defaults.
void BM_BarePngEncode(benchmark::State& state) {
  const CapturedImage& frame = screen().frame;
  const PngSettings& settings = state.range(0) == 0 ? kFastPng : kDefaultPng;
  std::size_t bytes = 0;
  timed(state, state.range(0) == 0 ? "bare_encode" : "bare_encode_defaults", [&] {
    auto png = encode_png(frame.rgba.data(), frame.width, frame.height, settings);
    if (png) bytes = png->size();
    return png.ok();
  });
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BarePngEncode)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);

void BM_ImageMagickImport(benchmark::State& state) {
  screen();
  const fs::path out = screen().dir / "import.png";
  const std::vector<std::string> argv = {
      platform::find_program("import").value_or("/usr/bin/import").string(),
      "-window",
      "root",
      "-resize",
      "1920x1920>",
      out.string()};
  timed(state, "import", [&] {
    auto run = platform::run_captured(argv, screen().dir.path(), {});
    return run && run->exit_code == 0;
  });
}
BENCHMARK(BM_ImageMagickImport)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_Summary(benchmark::State& state) {
  for (auto _ : state) {
  }
  const auto& m = medians();
  const double capture = m.count("capture_1920") ? m.at("capture_1920") : 0;
  if (m.count("bare_encode") && m.at("bare_encode") > 0)
    state.counters["capture_over_bare_encode"] = capture / m.at("bare_encode");
  if (m.count("import") && m.at("import") > 0)
    state.counters["capture_over_import"] = capture / m.at("import");
  state.counters["capture_ms"] = capture * 1000;
}
BENCHMARK(BM_Summary)->Iterations(1);

}  // namespace
}  // namespace kivo::testing
