// The X11 platform operations on real programs: a private Xvfb with openbox and a GTK3 text window
// (tests/scripts/text_window.py) that reports its text, its clicks and the clipboard as GTK reads it.
#include "platform/linux/x11_platform.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/image_resize.h"
#include "desktop/screenshot.h"
#include "platform/linux/x11_capture.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_headers.h"
#include "support/desktop_session.h"
#include "support/png_decode.h"
#include "support/scoped_env.h"
#include "util/base64.h"

namespace kivo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::filesystem::path kTextWindow =
    std::filesystem::path(KIVO_SOURCE_DIR) / "tests/scripts/text_window.py";

bool eventually(const std::function<bool()>& condition, Clock::duration timeout = 10s) {
  const auto deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The keysyms of every key code, to see that typing leaves the keymap as it found it.
std::vector<KeySym> keymap() {
  Display* display = XOpenDisplay(nullptr);
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
  std::vector<KeySym> syms(map, map + (max - min + 1) * per);
  XFree(map);
  XCloseDisplay(display);
  return syms;
}

std::string clipboard_of(TextWindow& window) {
  auto reply = window.request({{"cmd", "get_clipboard"}});
  if (!reply) return "<no answer>";
  return (*reply)["text"].is_null() ? "<none>" : (*reply)["text"].get<std::string>();
}

TEST(X11Platform, PointerAndKeyboardReachARealWindow) {
  auto session = DesktopSession::start();
  ASSERT_TRUE(session) << session.error().chain();
  auto window = TextWindow::start(kTextWindow);
  ASSERT_TRUE(window) << window.error().chain();
  X11Platform platform;

  // A click lands where the pointer was moved; a double click arrives as one.
  const int x = (*window)->text_x() + 57, y = (*window)->text_y() + 31;
  ASSERT_TRUE(platform.move_mouse(x, y));
  ASSERT_TRUE(platform.click_mouse(false, false));
  auto click = (*window)->next_event(10s);
  ASSERT_TRUE(click);
  EXPECT_EQ(*click, (json{{"event", "click"}, {"x", x}, {"y", y}, {"button", 1}, {"count", 1}}));
  ASSERT_TRUE(platform.move_mouse(x + 10, y + 20));
  ASSERT_TRUE(platform.click_mouse(false, true));
  // GTK reports both presses, then the double click.
  for (const int count : {1, 1, 2}) {
    const auto event = (*window)->next_event(10s).value_or(json());
    EXPECT_EQ(event["count"], count) << event;
    EXPECT_EQ(event["x"], x + 10) << event;
  }
  ASSERT_TRUE((*window)->request({{"cmd", "set"}, {"text", ""}}));

  // Characters the keymap has no key for are typed too, and the keymap is left as it was.
  const auto keymap_before = keymap();
  const std::string typed =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x80\x94 \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x99\x82\nA!";
  ASSERT_TRUE(platform.type_text(typed, {}));
  EXPECT_TRUE(eventually([&] { return (*window)->text() == typed; })) << (*window)->text();
  EXPECT_EQ(keymap(), keymap_before);

  // ctrl+a, then a typed word, replaces everything.
  ASSERT_TRUE(platform.press_key_combo("ctrl+a"));
  ASSERT_TRUE(platform.type_text("word", {}));
  EXPECT_TRUE(eventually([&] { return (*window)->text() == "word"; })) << (*window)->text();
  EXPECT_EQ(platform.press_key_combo("ctrl+foo").error().message(), "unknown key 'foo'");
  ASSERT_TRUE(platform.press_key_combo("BackSpace"));
  EXPECT_TRUE(eventually([&] { return (*window)->text() == "wor"; })) << (*window)->text();

  // The wheel turns (a view too short to scroll takes it without complaint).
  EXPECT_TRUE(platform.scroll_wheel(3));
  EXPECT_TRUE(platform.scroll_wheel(-2));

  // The right button (last: it opens the view's menu, which takes the keyboard).
  ASSERT_TRUE(platform.click_mouse(true, false));
  EXPECT_EQ((*window)->next_event(10s).value_or(json())["button"], 3);

  // The foreground program is the window's: the file name of its executable, lower-cased.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string((*window)->pid()) + "/exe", ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(platform.foreground_exe_name(), exe.filename().string());
  EXPECT_EQ(platform.foreground_exe_name().value_or("").rfind("python3", 0), 0u);
}

TEST(X11Platform, ClipboardCopyAndPasteKeepTheUsersText) {
  auto session = DesktopSession::start();
  ASSERT_TRUE(session) << session.error().chain();
  auto started = TextWindow::start(kTextWindow);
  ASSERT_TRUE(started) << started.error().chain();
  TextWindow& window = **started;
  X11Platform platform;
  const std::string users_text = "the user's clipboard \xE2\x9C\x93";

  // Copy returns the selection and leaves the user's text on the clipboard.
  ASSERT_TRUE(window.request({{"cmd", "set_clipboard"}, {"text", users_text}}));
  ASSERT_TRUE(window.request({{"cmd", "set"}, {"text", "one tw\xC3\xB6 three"}, {"select", {4, 7}}}));
  auto copied = platform.copy_selection_via_clipboard();
  ASSERT_TRUE(copied) << copied.error().chain();
  EXPECT_EQ(*copied, "tw\xC3\xB6");
  EXPECT_EQ(clipboard_of(window), users_text);

  // Nothing selected: the Part's message, and the clipboard as it was.
  ASSERT_TRUE(window.request({{"cmd", "set"}, {"text", "no selection here"}}));
  copied = platform.copy_selection_via_clipboard();
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message(), "no text selection found");
  EXPECT_EQ(clipboard_of(window), users_text);

  // A 200 KB paste goes whole (by INCR), and the user's text comes back.
  std::string large;
  for (int line = 0; large.size() < 200 * 1024; ++line)
    large += "line " + std::to_string(line) +
             ": gr\xC3\xBC\xC3\x9F"
             "e \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x99\x82\n";
  ASSERT_GT(large.size(), 3 * x11::kIncrChunkBytes);
  ASSERT_TRUE(window.request({{"cmd", "set"}, {"text", ""}}));
  ASSERT_TRUE(platform.paste_text_via_clipboard(large));
  EXPECT_TRUE(eventually([&] { return window.text().size() == large.size(); }, 20s));
  EXPECT_TRUE(window.text() == large);
  EXPECT_EQ(clipboard_of(window), users_text);

  // A written text stays on the clipboard after the call, for every reader.
  ASSERT_TRUE(platform.write_clipboard_text("kept \xF0\x9F\x99\x82"));
  EXPECT_EQ(clipboard_of(window), "kept \xF0\x9F\x99\x82");
  EXPECT_EQ(x11::X11Clipboard().read_text(), "kept \xF0\x9F\x99\x82");

  // A large text another program owns is read by INCR.
  const std::string owned(300 * 1024, 'q');
  ASSERT_TRUE(window.request({{"cmd", "set_clipboard"}, {"text", owned}}));
  EXPECT_EQ(x11::X11Clipboard().read_text(), owned);
}

// Draws `image` (RGBA) onto the root window at (x, y).
void draw(const CapturedImage& image, int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  const int screen = DefaultScreen(display);
  std::vector<char> pixels(image.rgba.size());
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {  // RGBA to the server's B, G, R, X
    pixels[i] = static_cast<char>(image.rgba[i + 2]);
    pixels[i + 1] = static_cast<char>(image.rgba[i + 1]);
    pixels[i + 2] = static_cast<char>(image.rgba[i]);
    pixels[i + 3] = 0;
  }
  XImage* ximage = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0, pixels.data(),
                                image.width, image.height, 32, 0);
  XPutImage(display, DefaultRootWindow(display), DefaultGC(display, screen), ximage, 0, 0, x, y, image.width,
            image.height);
  XSync(display, False);
  ximage->data = nullptr;
  XDestroyImage(ximage);
  XCloseDisplay(display);
}

// Stripes and blocks of colour that survive no mistake in the channel order or the row stride.
CapturedImage pattern(std::uint32_t width, std::uint32_t height) {
  CapturedImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
      p[2] = (x / 80 + y / 80) % 2 ? 200 : 30;
      p[3] = 255;
    }
  }
  return image;
}

TEST(X11Platform, CaptureOfAKnownPatternDecodesBackAfterTheDownscale) {
  auto session = DesktopSession::start("2560x1440x24", /*window_manager=*/false);
  ASSERT_TRUE(session) << session.error().chain();
  const CapturedImage drawn = pattern(2560, 1440);
  draw(drawn, 0, 0);

  X11Platform platform;
  auto captured = platform.capture_screen();
  ASSERT_TRUE(captured) << captured.error().chain();
  ASSERT_EQ(captured->width, 2560u);
  ASSERT_EQ(captured->height, 1440u);
  EXPECT_TRUE(captured->rgba == drawn.rgba);

  auto shot = encode_screenshot(std::move(*captured), 1920);
  ASSERT_TRUE(shot);
  EXPECT_DOUBLE_EQ(shot->scale, 0.75);
  EXPECT_EQ(shot->width, 1920u);
  EXPECT_EQ(shot->height, 1080u);
  const CapturedImage sent = decode_png(base64_decode(shot->image).value_or(""));
  EXPECT_EQ(sent.width, 1920u);
  EXPECT_TRUE(sent.rgba == resize_rgba(drawn.rgba.data(), 2560, 1440, 1920, 1080));

  // With two monitors, the one that says it is primary is captured.
  Display* display = XOpenDisplay(nullptr);
  const ::Window root = DefaultRootWindow(display);
  for (const auto& [name, x, primary] : {std::tuple{"LEFT", 0, false}, std::tuple{"RIGHT", 1280, true}}) {
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
    monitor->name = XInternAtom(display, name, False);
    monitor->x = x;
    monitor->y = 100;
    monitor->width = 1280;
    monitor->height = 720;
    monitor->primary = primary;
    XRRSetMonitor(display, root, monitor);
    XRRFreeMonitors(monitor);
  }
  XSync(display, False);
  XCloseDisplay(display);
  captured = platform.capture_screen();
  ASSERT_TRUE(captured) << captured.error().chain();
  ASSERT_EQ(captured->width, 1280u);
  ASSERT_EQ(captured->height, 720u);
  EXPECT_EQ(captured->left, 1280);
  EXPECT_EQ(captured->top, 100);
  const auto at = [](const CapturedImage& image, std::uint32_t x, std::uint32_t y) {
    const auto i = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return std::vector<std::uint8_t>(image.rgba.begin() + i, image.rgba.begin() + i + 4);
  };
  EXPECT_EQ(at(*captured, 0, 0), at(drawn, 1280, 100));
  EXPECT_EQ(at(*captured, 1279, 719), at(drawn, 2559, 819));
}

TEST(X11Platform, WithoutADisplayEveryOperationSaysItNeedsX11) {
  for (const char* display : {"", ":987"}) {
    ScopedEnv env;
    if (*display == '\0') {
      env.unset("DISPLAY");
    } else {
      env.set("DISPLAY", display);
    }
    X11Platform platform;
    const auto start = Clock::now();
    const std::vector<Status> failures = {
        platform.move_mouse(1, 2),
        platform.click_mouse(false, true),
        platform.scroll_wheel(1),
        platform.press_key_combo("ctrl+c"),
        platform.paste_text_via_clipboard("x"),
        platform.write_clipboard_text("x"),
    };
    for (const Status& failure : failures) {
      ASSERT_FALSE(failure) << display;
      EXPECT_EQ(failure.error().message(), "screen control and text capture need an X11 session") << display;
    }
    EXPECT_EQ(platform.copy_selection_via_clipboard().error().message(),
              "screen control and text capture need an X11 session");
    EXPECT_EQ(platform.capture_screen().error().message(),
              "screen control and text capture need an X11 session");
    EXPECT_EQ(platform.screen_rect().error().message(),
              "screen control and text capture need an X11 session");
    EXPECT_EQ(platform.type_text("x", {}).error().message(),
              "screen control and text capture need an X11 session");
    EXPECT_EQ(platform.foreground_exe_name(), std::nullopt);
    // A bad combination is still reported as such.
    EXPECT_EQ(platform.press_key_combo("ctrl+foo").error().message(), "unknown key 'foo'");
    EXPECT_LT(Clock::now() - start, 2s);
  }
}

}  // namespace
}  // namespace kivo::testing
