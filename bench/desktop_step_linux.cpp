// One desktop-operator step without the model, on a 1920x1080 Xvfb screen (openbox and a GTK window full of
// text on it): capture, downscale and encode, the vision request's body written out as it is sent, and
// the action carried out (a pointer move through XTEST).
//
// Reports the median of its iterations as the counter "median" (seconds).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/desktop_actions.h"
#include "desktop/screen_operator.h"
#include "desktop/screenshot.h"
#include "platform/linux/x11_platform.h"
#include "support/desktop_session.h"
#include "support/temp_dir.h"

namespace kivo::testing {
namespace {

struct Screen {
  std::unique_ptr<DesktopSession> session;
  std::unique_ptr<TextWindow> window;
  TempDir dir;
};

void start_screen(Screen& s) {
  auto session = DesktopSession::start("1920x1080x24");
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().chain().c_str());
    std::exit(1);
  }
  s.session = std::move(*session);
  std::string text;
  for (int i = 0; i < 400; ++i)
    text += "line " + std::to_string(i) + ": The quick brown fox jumps over the lazy dog " +
            std::string(static_cast<std::size_t>(i % 37), "abcdefghij"[i % 10]) + "\n";
  const auto fill = s.dir / "text.txt";
  std::ofstream(fill) << text;
  auto window = TextWindow::start(std::filesystem::path(KIVO_SOURCE_DIR) / "tests/scripts/text_window.py",
                                  TextWindow::Options{"1900x1040+0+0", fill});
  if (!window) {
    std::fprintf(stderr, "%s\n", window.error().chain().c_str());
    std::exit(1);
  }
  s.window = std::move(*window);
}

// Arg: max_image_edge.
void BM_DesktopStepWithoutModel(benchmark::State& state) {
  static Screen screen;
  if (!screen.session) start_screen(screen);
  X11Platform platform;
  const auto edge = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::string> log = {"step 0: click (640,360) -> clicked (640,360)",
                                        "step 1: type \"hello\" -> typed 5 chars"};
  std::vector<double> seconds;
  std::size_t body_bytes = 0;
  int x = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto shot = capture_and_encode(platform, edge);
    if (!shot) {
      state.SkipWithError(shot.error().chain().c_str());
      return;
    }
    const Json body{{"messages", desktop_step_messages(*shot, desktop_step_text("Fill in the form", log))},
                    {"temperature", 0.2}};
    const std::string sent = body.dump();
    body_bytes = sent.size();
    x = (x + 37) % 900;
    const Json reply{{"action", "move"}, {"x", 100 + x}, {"y", 300}};
    auto done = run_desktop_action(platform, reply, screen_area(*shot));
    if (!done) {
      state.SkipWithError(done.error().chain().c_str());
      return;
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    seconds.push_back(elapsed.count());
    state.SetIterationTime(elapsed.count());
  }
  std::sort(seconds.begin(), seconds.end());
  state.counters["median"] = seconds.empty() ? 0 : seconds[seconds.size() / 2];
  state.counters["body_bytes"] = static_cast<double>(body_bytes);
}
BENCHMARK(BM_DesktopStepWithoutModel)
    ->Arg(1920)
    ->Arg(1280)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

}  // namespace
}  // namespace kivo::testing
