#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/agent_state.h"
#include "app/setup.h"
#include "backend/backend_state.h"
#include "browser/browser_state.h"
#include "context/app.h"
#include "private_home.h"
#include "settings/config_file.h"
#include "settings/config_state.h"
#include "support/async.h"
#include "support/eventually.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update/update_state.h"
#include "update/updater.h"

namespace kivo {
namespace {

using ::testing::HasSubstr;
using Strings = std::vector<std::string>;

constexpr auto kShortDelay = std::chrono::milliseconds(20);

// A second application started beside the fixture's. Setup leaves tasks on the runtime that use the
// application and its shell (the update check loop), so it has a runtime of its own, stopped before the
// application and the shell go.
struct OtherApp {
  ~OtherApp() { runtime.stop(); }
  Runtime runtime{1};
  testing::FakeShell shell;
  App app{shell, runtime};
};

class SetupTest : public ::testing::Test {
 protected:
  ~SetupTest() override { runtime.stop(); }  // before the application its tasks use goes
  SetupTest() {
    testing::use_private_home(dir, env);
    // The update check at start goes nowhere (a plain-http loopback backend is refused before any request),
    // and the installer clean-up looks at a temporary folder of the test's own.
    env.set("kivo_BACKEND_URL", "http://127.0.0.1:9").set("TMPDIR", (dir / "tmp").string());
  }

  // The shell's calls and emissions, without the update check's "update-status", which the check loop sends
  // from the runtime whenever its first cycle ends.
  Strings timeline() const {
    Strings entries = shell.timeline();
    std::erase(entries, "emit(update-status)");
    return entries;
  }

  std::filesystem::path config_file() const { return dir / "config" / "com.vandrel.kivo" / "config.json"; }
  void write_config(const std::string& text) {
    std::filesystem::create_directories(config_file().parent_path());
    std::ofstream(config_file()) << text;
  }

  testing::TempDir dir;
  testing::ScopedEnv env;
  testing::FakeShell shell;
  Runtime runtime{2};
  App app{shell, runtime};
  testing::LogCapture log;  // last: it keeps what the test does, not what building the fixture writes
};

TEST_F(SetupTest, FirstStartAppliesEverythingInOrderAndKeepsItsNewToken) {
  ASSERT_TRUE(setup_app(app, SetupOptions{{"/opt/kivo/kivo"}, kShortDelay}));
  EXPECT_EQ(timeline(),
            (Strings{"set_theme(system)", "emit(theme-changed)", "launch_at_login(true)",
                     "all_workspaces(popover, true)", "create_tray(kivo-tray, kivo)",
                     "unregister_all_shortcuts()", "register_shortcut(6, Space)",
                     "register_shortcut(6, KeyR)", "show(main)", "focus(main)", "emit(app-opened)"}));
  EXPECT_EQ(shell.events_named("theme-changed")[0].payload, "system");
  EXPECT_EQ(shell.tray_items(),
            (std::vector<TrayItem>{
                {"trigger", "Run on current selection"}, {"open", "Open kivo"}, {"quit", "Quit"}}));
  EXPECT_TRUE(shell.window("popover").all_workspaces);
  EXPECT_TRUE(shell.window("main").visible);
  EXPECT_FALSE(shell.window("popover").visible);
  EXPECT_FALSE(shell.window("orb").visible);

  // The settings state holds the record with the new token, and the file has it too.
  auto settings = app.state<ConfigState>();
  ASSERT_TRUE(settings);
  const std::string token = settings->get().browser.token;
  EXPECT_TRUE(std::regex_match(
      token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << token;
  ASSERT_TRUE(std::filesystem::exists(config_file()));
  EXPECT_EQ(load_config().browser.token, token);
  EXPECT_TRUE(app.state<AgentState>());
  EXPECT_TRUE(app.state<BrowserState>());

  // A second start keeps it.
  OtherApp second;
  ASSERT_TRUE(setup_app(second.app, SetupOptions{{"/opt/kivo/kivo"}, kShortDelay}));
  EXPECT_EQ(second.app.state<ConfigState>()->get().browser.token, token);
}

TEST_F(SetupTest, TheSavedSignInIsRegisteredWithTheBackendState) {
  write_config("{}");
  std::ofstream(config_file().parent_path() / "tokens.json")
      << "{\n  \"access_token\": \"acc\",\n  \"refresh_token\": \"ref\"\n}";
  ASSERT_TRUE(setup_app(app, SetupOptions{{"kivo"}, kShortDelay}));
  auto backend = app.state<BackendState>();
  ASSERT_TRUE(backend);
  // Read on the blocking pool; commands that need the pair wait for it as this does.
  testing::run_task(runtime, tokens_loaded(app));
  EXPECT_EQ(backend->tokens(), (AuthTokens{"acc", "ref"}));
}

TEST_F(SetupTest, OnlyAnEmptyTokenIsFilledWhetherOrNotTheBrowserIsEnabled) {
  struct Case {
    std::string browser;
    bool filled;
  };
  for (const Case& c :
       {Case{R"({"token": "   "})", false}, Case{R"({"token": "abc"})", false},
        Case{R"({"enabled": false})", true}, Case{R"({"enabled": false, "token": ""})", true}}) {
    write_config(R"({"browser": )" + c.browser + "}");
    OtherApp other;
    ASSERT_TRUE(setup_app(other.app, SetupOptions{{"kivo"}, kShortDelay}));
    const AppConfig live = other.app.state<ConfigState>()->get();
    const AppConfig saved = load_config();
    if (c.filled) {
      EXPECT_EQ(live.browser.token.size(), 36u) << c.browser;
      EXPECT_EQ(saved.browser.token, live.browser.token) << c.browser;
      EXPECT_FALSE(saved.browser.enabled) << c.browser;
    } else {
      EXPECT_EQ(live.browser.token, saved.browser.token) << c.browser;
      EXPECT_NE(live.browser.token.size(), 36u) << c.browser;
    }
  }
}

TEST_F(SetupTest, SettingsDecideThemeLaunchAtSignInAndHotkeys) {
  write_config(
      R"({"theme": "dark", "launch_at_startup": false, "hotkey": "ctrl+nothing", "record_hotkey": "  "})");
  ASSERT_TRUE(setup_app(app, SetupOptions{{"kivo", "--minimized"}, kShortDelay}));
  EXPECT_EQ(shell.theme(), AppTheme::dark);
  EXPECT_EQ(shell.events_named("theme-changed")[0].payload, "dark");
  EXPECT_EQ(shell.launch_at_login(), false);
  EXPECT_TRUE(shell.shortcuts().empty());
  Strings lines;  // the browser bridge's lines aside (its port may be taken on this machine)
  for (const auto& line : log.lines())
    if (line.rfind("[browser] ", 0) != 0) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("[hotkey] could not register 'ctrl+nothing': "));
}

TEST_F(SetupTest, FlagsAreWholeExactArgumentsAndTriggerWinsOverRecord) {
  struct Case {
    Strings args;
    bool main_shown;
    bool triggered;
    bool recorded = false;  // the record toggle ran: on this host it tells that it could not start
  };
  const std::vector<Case> cases = {
      {{"kivo"}, true, false},
      {{"kivo", "--minimized"}, false, false},
      {{"kivo", "--trigger"}, true, true},
      {{"kivo", "--record", "--trigger"}, true, true},
      {{"kivo", "--minimized", "--record"}, false, false, true},
      {{"kivo", "--Minimized", "--TRIGGER", "--trigger=1", "--minimizedx", " --trigger"}, true, false},
      // The program path is compared too, but never spells a flag.
      {{"/usr/bin/--minimized"}, true, false},
  };
  for (const Case& c : cases) {
    OtherApp other;
    testing::FakeShell& fresh = other.shell;
    ASSERT_TRUE(setup_app(other.app, SetupOptions{c.args, kShortDelay}));
    EXPECT_EQ(fresh.window("main").visible, c.main_shown) << c.args.back();
    EXPECT_EQ(fresh.events_named("app-opened").size(), c.main_shown ? 1u : 0u) << c.args.back();
    // The delayed action runs after the delay, never during setup.
    EXPECT_TRUE(fresh.events_named("selection:capturing").empty()) << c.args.back();
    if (c.triggered) {
      EXPECT_TRUE(fresh.wait_for_events([](const auto& events) {
        return std::count_if(events.begin(), events.end(),
                             [](const auto& e) { return e.name == "selection:capturing"; }) > 0;
      }));
    }
    std::this_thread::sleep_for(kShortDelay * 5);
    const auto captures = fresh.events_named("selection:capturing");
    ASSERT_EQ(captures.size(), c.triggered ? 1u : 0u) << c.args.back();
    if (c.triggered) {
      EXPECT_EQ(captures[0].target, "popover");
    }
    if (c.recorded) {
      EXPECT_TRUE(testing::eventually([&] { return !fresh.notifications().empty(); }));
    }
    const auto notices = fresh.notifications();
    ASSERT_EQ(notices.size(), c.recorded ? 1u : 0u) << c.args.back();
    if (c.recorded) {
      EXPECT_EQ(notices[0].first, "kivo — could not start recording");
    }
  }
}

TEST_F(SetupTest, ATrayThatCannotBeBuiltFailsSetupOtherFailuresDoNot) {
  shell.fail_launch_at_login("no autostart folder");
  shell.fail_window_op("workspaces", "popover");
  shell.fail_window_op("show", "main");
  ASSERT_TRUE(setup_app(app, SetupOptions{{"kivo"}, kShortDelay}));

  OtherApp broken;
  broken.shell.fail_tray("no status notifier");
  const Status status = setup_app(broken.app, SetupOptions{{"kivo"}, kShortDelay});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().chain(), "cannot build the tray icon: no status notifier");
}

TEST_F(SetupTest, UpdatesAreCheckedAtOnceAndLeftoverInstallersRemoved) {
  std::filesystem::create_directories(dir / "tmp");
  std::ofstream(dir / "tmp" / "kivo-0.9.0-installer-Ab12Cd") << "old";
  std::ofstream(dir / "tmp" / "kivo-notes.txt") << "mine";
  // And in the folder installers are downloaded to now.
  const auto installers = dir / "cache" / "com.vandrel.kivo" / "installers";
  std::filesystem::create_directories(installers);
  std::ofstream(installers / "kivo-0.9.5-installer-Zz98Yy") << "old";
  ASSERT_TRUE(setup_app(app, SetupOptions{{"/opt/kivo/kivo", "--minimized"}, kShortDelay}));

  EXPECT_FALSE(std::filesystem::exists(dir / "tmp" / "kivo-0.9.0-installer-Ab12Cd"));
  EXPECT_TRUE(std::filesystem::exists(dir / "tmp" / "kivo-notes.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(installers));
  // The installer is told the launch's arguments, without the program.
  const auto updater = app.state<UpdaterConfig>();
  ASSERT_TRUE(updater);
  EXPECT_EQ(updater->relaunch_args, Strings{"--minimized"});
  // The first cycle runs at once; its plain-http backend is refused, so there is no update.
  ASSERT_TRUE(app.state<UpdateState>());
  ASSERT_TRUE(shell.wait_for_events([](const auto& events) {
    return std::any_of(events.begin(), events.end(), [](const auto& e) { return e.name == "update-status"; });
  }));
  EXPECT_EQ(shell.events_named("update-status")[0].payload, OrderedJson(nullptr));
  EXPECT_FALSE(update_pending(app));
}

TEST_F(SetupTest, TheTrayMenuOpensTriggersAndQuits) {
  ASSERT_TRUE(setup_app(app, SetupOptions{{"kivo", "--minimized"}, kShortDelay}));
  shell.clear_events();

  ASSERT_TRUE(shell.choose_tray_item("open"));
  ASSERT_TRUE(shell.choose_tray_item("open"));  // already visible: no second "app-opened"
  shell.flush_main();
  EXPECT_TRUE(shell.window("main").visible);
  EXPECT_TRUE(shell.window("main").focused);
  EXPECT_EQ(shell.events_named("app-opened").size(), 1u);

  ASSERT_TRUE(shell.choose_tray_item("trigger"));
  ASSERT_TRUE(shell.choose_tray_item("Quit"));  // ids are exact
  shell.flush_main();
  EXPECT_EQ(shell.events_named("selection:capturing").size(), 1u);
  EXPECT_EQ(shell.exit_code(), std::nullopt);

  ASSERT_TRUE(shell.choose_tray_item("quit"));
  shell.flush_main();
  EXPECT_EQ(shell.exit_code(), 0);
}

}  // namespace
}  // namespace kivo
