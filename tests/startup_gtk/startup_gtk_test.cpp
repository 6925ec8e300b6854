// Start-up on the real GTK shell under Xvfb: the setup hook registers the hotkeys as X11 key grabs, so a key
// press that xdotool sends reaches the selection hotkey handler (seen by a listener in the popover page), and
// set_config from the main page turns the XDG autostart entry off and on.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/handlers.h"
#include "app/setup.h"
#include "manifest/manifest.h"
#include "platform/posix_process.h"
#include "support/gtk_rig.h"

namespace kivo::testing {
namespace {

using namespace std::chrono_literals;

class StartedApp {
 public:
  StartedApp() {
    // The update check at start goes nowhere: a plain-http loopback backend is refused before any request.
    setenv("kivo_BACKEND_URL", "http://127.0.0.1:9", 1);
    auto rig = GtkRig::start(build_app_context(), {}, [this](GtkShell& shell) {
      app_ = std::make_unique<App>(shell, runtime_);
      shell.set_window_event_handler(
          [this](const WindowEvent& event) { return handle_window_event(*app_, event); });
      install_command_dispatcher(*app_);
      setup_status_ = setup_app(*app_, SetupOptions{{"kivo", "--minimized"}});
    });
    if (!rig) {
      ADD_FAILURE() << "the shell did not start: " << rig.error().chain();
      std::abort();
    }
    rig_ = std::move(*rig);
  }
  ~StartedApp() {
    runtime_.stop();  // no task reaches the shell any more
    rig_.reset();
  }

  GtkRig& rig() { return *rig_; }
  const Status& setup_status() const { return setup_status_; }

  // Runs `body` in the page of `label` once it is loaded; fails the test on an error.
  Json eval(std::string_view label, std::string_view body) {
    EXPECT_TRUE(rig_->wait_for_page(label)) << label;
    auto value = rig_->eval(label, body);
    EXPECT_TRUE(value) << value.error().chain();
    return value ? *value : Json();
  }

 private:
  Runtime runtime_{2};
  std::unique_ptr<App> app_;
  Status setup_status_;
  std::unique_ptr<GtkRig> rig_;
};

StartedApp& started() {
  static StartedApp* app = new StartedApp();
  return *app;
}

// Deletes the started app when the test program ends (GTK must be stopped before static destruction).
class Environment : public ::testing::Environment {
 public:
  void TearDown() override { delete &started(); }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return predicate();
}

// Presses `keys` on the rig's display through the XTest extension.
void press(const std::string& keys) {
  auto xdotool = platform::find_program("xdotool");
  ASSERT_TRUE(xdotool) << xdotool.error().chain();
  auto ran = platform::run_captured({xdotool->string(), "key", keys}, "/", {});
  ASSERT_TRUE(ran) << ran.error().chain();
  EXPECT_EQ(ran->exit_code, 0) << ran->err;
}

std::filesystem::path autostart_file() {
  return std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "kivo.desktop";
}

TEST(StartupOnGtk, SetupSucceedsAndLeavesEveryWindowHiddenWhenMinimized) {
  auto& app = started();
  ASSERT_TRUE(app.setup_status()) << app.setup_status().error().chain();
  for (const char* label : {"main", "popover", "orb"}) {
    EXPECT_EQ(app.rig().shell().is_window_visible(label).value_or(true), false) << label;
  }
}

TEST(StartupOnGtk, TheSelectionHotkeyReachesItsHandlerThroughX11) {
  auto& app = started();
  app.eval("popover",
           "window.captures = []; "
           "await window.__KIVO__.listen('selection:capturing', (e) => window.captures.push(e.payload)); "
           "return true;");
  press("ctrl+alt+space");
  EXPECT_TRUE(eventually([&] { return app.eval("popover", "return window.captures.length;") == 1; }));
  // Another combination does nothing.
  press("ctrl+alt+x");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(app.eval("popover", "return window.captures;"), Json::array({nullptr}));
}

TEST(StartupOnGtk, WhileTheHotkeysArePausedTheirKeysReachTheFocusedWindow) {
  auto& app = started();
  app.eval("popover",
           "window.hotkeyCaptures = 0; "
           "await window.__KIVO__.listen('selection:capturing', () => window.hotkeyCaptures++); "
           "return true;");
  ASSERT_TRUE(app.rig().shell().show_window("main").ok());
  ASSERT_TRUE(app.rig().shell().focus_window("main").ok());
  ASSERT_TRUE(eventually([&] { return app.eval("main", "return document.hasFocus();") == true; }));
  app.eval(
      "main",
      "window.keys = []; "
      "window.addEventListener('keydown', (e) => window.keys.push([e.ctrlKey, e.altKey, e.code])); "
      "return await window.__KIVO__.invoke('pause_hotkeys', {page: new window.__KIVO__.Channel(() => {})});");
  press("ctrl+alt+space");
  EXPECT_TRUE(eventually([&] {
    return app.eval("main",
                    "return window.keys.some(([ctrl, alt, code]) => ctrl && alt && code === 'Space');") ==
           true;
  })) << app.eval("main", "return window.keys;");
  EXPECT_EQ(app.eval("popover", "return window.hotkeyCaptures;"), 0);

  // Resumed, the combination is the selection hotkey again.
  EXPECT_EQ(app.eval("main", "return await window.__KIVO__.invoke('resume_hotkeys');"), nullptr);
  press("ctrl+alt+space");
  EXPECT_TRUE(eventually([&] { return app.eval("popover", "return window.hotkeyCaptures;") == 1; }));
}

TEST(StartupOnGtk, SetConfigTurnsTheAutostartEntryOffAndOn) {
  auto& app = started();
  // Setup turned launch at sign-in on (the default).
  ASSERT_TRUE(std::filesystem::exists(autostart_file()));
  const auto toggle = [&](bool on) {
    return app.eval("main", std::string("const config = await window.__KIVO__.invoke('get_config'); "
                                        "config.launch_at_startup = ") +
                                (on ? "true" : "false") +
                                "; return await window.__KIVO__.invoke('set_config', {config});");
  };
  EXPECT_EQ(toggle(false), nullptr);
  EXPECT_FALSE(std::filesystem::exists(autostart_file()));
  EXPECT_EQ(toggle(true), nullptr);
  ASSERT_TRUE(std::filesystem::exists(autostart_file()));
  std::stringstream text;
  text << std::ifstream(autostart_file()).rdbuf();
  EXPECT_NE(text.str().find("--minimized"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace kivo::testing
