// The shell's desktop services under Xvfb: global shortcuts through X11 key grabs, the launch-at-sign-in
// entry, the tray and notifications without a desktop service, revealing a path through a file manager on
// the session bus and without one, and the folder dialog answering a page.
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "shell/gtk/autostart.h"
#include "shell/gtk/key_codes.h"
#include "shell/gtk/opener.h"
#include "shell_rig.h"
#include "support/child_process.h"
#include "support/scoped_env.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace kivo::testing {
namespace {

using ::testing::HasSubstr;

// Goes into the command unquoted, so one call can press several chords in turn, such as
// "ctrl+shift+F7 ctrl+alt+k". A failed ASSERT leaves just this helper; the calling test goes on.
void press_keys(const std::string& keys) {
  const std::string command = "xdotool key --clearmodifiers " + keys;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A file that cannot be opened reads as an empty string, so a test can poll it before another
// process has written it.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Letters map to the lower-case keysym, KeyA to XK_a and not XK_A. Codes are matched exactly:
// another case ("Keya", "space"), a leading zero ("F01"), trailing characters ("KeyAB") or a
// number out of range ("F0", "F25", "Digit10") gives no keysym.
TEST(ShellDesktop, KeyCodesMapToKeysyms) {
  const std::vector<std::pair<std::string, std::optional<unsigned long>>> cases = {
      {"KeyA", XK_a},          {"KeyR", XK_r},
      {"KeyZ", XK_z},          {"Digit0", XK_0},
      {"Digit9", XK_9},        {"F1", XK_F1},
      {"F12", XK_F12},         {"F24", XK_F24},
      {"Space", XK_space},     {"Enter", XK_Return},
      {"ArrowLeft", XK_Left},  {"Backquote", XK_grave},
      {"Numpad7", XK_KP_7},    {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
      {"F0", std::nullopt},    {"F25", std::nullopt},
      {"F01", std::nullopt},   {"Keya", std::nullopt},
      {"KeyAB", std::nullopt}, {"space", std::nullopt},
      {"", std::nullopt},      {"Digit10", std::nullopt},
  };
  for (const auto& [code, keysym] : cases)
    EXPECT_EQ(keysym_for_code(code), keysym) << code;
}

// Whatever the settings or the shortcut recorder can write, and the parser accepts, has a key here.
TEST(ShellDesktop, EveryParsableKeyCodeHasAKeysym) {
  const auto codes = shortcut_key_codes();
  // Without a floor, an empty list would pass the loop below without checking anything.
  EXPECT_GT(codes.size(), 100u);
  for (const auto& code : codes) {
    // The modifiers only make the text a full shortcut. The code has to come back from the parser
    // unchanged, because that spelling is what the keysym lookup is given.
    const auto parsed = parse_shortcut("ctrl+alt+" + code);
    ASSERT_TRUE(parsed.ok()) << code;
    EXPECT_EQ(parsed->code, code);
    EXPECT_TRUE(keysym_for_code(code).has_value()) << code;
  }
}

TEST(ShellDesktop, GlobalShortcutsRunTheirHandlerOnEachPress) {
  auto& shell = shell_under_test().shell();
  // The handlers write these while the test polls them, hence the atomics. on_main is and-ed on
  // each press, so a single call off the main thread leaves it false for the rest of the test.
  std::atomic<int> selection{0}, record{0};
  std::atomic<bool> on_main{true};
  const auto parsed = parse_shortcut("ctrl+alt+k");  // the settings' notation
  ASSERT_TRUE(parsed.ok());
  const Shortcut ctrl_alt_k = *parsed;
  ASSERT_TRUE(shell
                  .register_shortcut(ctrl_alt_k,
                                     [&] {
                                       on_main = on_main && shell.is_main_thread();
                                       ++selection;
                                     })
                  .ok());
  ASSERT_TRUE(shell.register_shortcut({kModControl | kModShift, "F7"}, [&] { ++record; }).ok());

  // Both refusals must leave the first registration working: the presses below still count up
  // selection.
  const auto twice = shell.register_shortcut(ctrl_alt_k, [] {});
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message(), "the shortcut is already registered");
  const auto unknown = shell.register_shortcut({kModControl, "Hyper"}, [] {});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "unknown key Hyper");

  press_keys("ctrl+alt+k");
  EXPECT_TRUE(eventually([&] { return selection == 1; }));
  // One xdotool call presses both chords, and the counts 2 and 1 show that each ran its own
  // handler and not the other's.
  press_keys("ctrl+shift+F7 ctrl+alt+k");
  EXPECT_TRUE(eventually([&] { return selection == 2 && record == 1; }));
  press_keys("ctrl+k alt+k k");  // other modifiers: not the shortcut
  EXPECT_TRUE(on_main);

  // Releases both shortcuts at once; the next press of ctrl+alt+k must find no handler.
  ASSERT_TRUE(shell.unregister_all_shortcuts().ok());
  press_keys("ctrl+alt+k");
  // A registration made after the release proves the key events of the press above were handled.
  std::atomic<int> probe{0};
  ASSERT_TRUE(shell.register_shortcut({kModAlt, "KeyP"}, [&] { ++probe; }).ok());
  press_keys("alt+p");
  EXPECT_TRUE(eventually([&] { return probe == 1; }));
  // Unchanged counts cover two things: the presses with other modifiers, which nothing waited for,
  // and the press after the release.
  EXPECT_EQ(selection, 2);
  EXPECT_EQ(record, 1);
  // The shell is shared by the tests of this program, so the probe's key must not stay registered
  // after this one.
  ASSERT_TRUE(shell.unregister_all_shortcuts().ok());
}

// The entry file is the state: the test edits it from outside and expects the shell's answer to
// follow.
TEST(ShellDesktop, LaunchAtLoginKeepsAnXdgAutostartEntry) {
  auto& shell = shell_under_test().shell();
  const auto entry = shell_under_test().rig().home() / "config" / "autostart" / "kivo.desktop";
  ASSERT_TRUE(shell.set_launch_at_login(false).ok());  // nothing to remove: fine
  // Here and below value_or is given the opposite of the expected answer, so an error fails the
  // check too.
  EXPECT_EQ(shell.launch_at_login_enabled().value_or(true), false);

  ASSERT_TRUE(shell.set_launch_at_login(true).ok());
  ASSERT_TRUE(std::filesystem::exists(entry));
  const std::string text = read_text(entry);
  // The entry has to start the program that is running, which here is the test binary, so the
  // expected path is read from the process itself.
  const std::string executable = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_THAT(text, HasSubstr("\nExec=" + executable + " --minimized\n"));
  EXPECT_THAT(text, HasSubstr("\nName=kivo\n"));
  EXPECT_EQ(shell.launch_at_login_enabled().value_or(false), true);

  // Turned off by the desktop's own settings.
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  // The file is still there, so its presence alone does not mean enabled; the Hidden key in it
  // decides.
  EXPECT_EQ(shell.launch_at_login_enabled().value_or(true), false);

  // Turning it off deletes the entry even when the desktop has already hidden it.
  ASSERT_TRUE(shell.set_launch_at_login(false).ok());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(shell.launch_at_login_enabled().value_or(true), false);
}

// A space makes the executable quoted as a whole while the arguments stay outside the quotes. A
// percent sign starts a field code in an Exec line, so it is doubled, and needs no quotes. In the
// third case the path's $ becomes \$ inside the quotes and \\$ in the file, and its single
// backslash ends up as four.
TEST(ShellDesktop, AutostartExecLinesAreQuoted) {
  const std::vector<std::pair<AutostartEntry, std::string>> cases = {
      {{"kivo", "/usr/bin/kivo", {"--minimized"}}, "Exec=/usr/bin/kivo --minimized"},
      {{"kivo", "/opt/my apps/kivo", {"--minimized"}}, "Exec=\"/opt/my apps/kivo\" --minimized"},
      // Inside quotes '"', '`', '$' and '\' take a backslash; the file then doubles every backslash.
      {{"kivo", "/opt/a$b`c\"d\\e/kivo", {}}, "Exec=\"/opt/a\\\\$b\\\\`c\\\\\"d\\\\\\\\e/kivo\""},
      {{"kivo", "/opt/100%/kivo", {"--minimized"}}, "Exec=/opt/100%%/kivo --minimized"},
  };
  for (const auto& [entry, exec] : cases) {
    // The line breaks on both sides make this match a whole line, so anything extra after the
    // command fails the case.
    EXPECT_THAT(autostart_entry_text(entry), HasSubstr("\n" + exec + "\n")) << entry.executable;
  }
}

TEST(ShellDesktop, TrayAndNotificationsNeedNoDesktopService) {
  auto& shell = shell_under_test().shell();
  // The rig runs without a session bus: no tray host and no notification service.
  ASSERT_TRUE(shell
                  .create_tray("kivo-tray", "kivo",
                               {{"trigger", "Run on current selection"}, {"quit", "Quit"}},
                               [](const std::string&) {})
                  .ok());
  // The first call succeeded with no host to show the tray, and from then on a further create_tray
  // is refused.
  EXPECT_FALSE(shell.create_tray("kivo-tray", "kivo", {}, [](const std::string&) {}).ok());
  // A missing notification service is not reported to the caller as an error.
  EXPECT_TRUE(shell.notify("Recording", "Recording started").ok());
}

TEST(ShellDesktop, RevealingWithoutAFileManagerOnTheBusOpensTheFolderThatHoldsThePath) {
  auto& rig = shell_under_test().rig();
  auto& shell = rig.shell();
  // An xdg-open of our own notes what it was asked to open.
  const auto bin = rig.home() / "reveal-bin";
  // The script appends each argument on a line of its own, so comparing the whole log with one
  // line also shows that there was one call with one argument.
  const auto log = rig.home() / "reveal.log";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log.string() << "'\n";
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  ScopedEnv env;
  // The test's directory comes first and hides an installed xdg-open; the rest of PATH stays for
  // other programs.
  env.set("PATH", bin.string() + ":" + std::getenv("PATH"));

  const auto folder = rig.home() / "data" / "recordings" / "20240101-120000";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(shell.reveal_path(folder.string()).ok());
  // The opener is a separate process that may write after reveal_path has returned, so the log is
  // polled. It must name the recordings folder, the parent, and not the path that was passed.
  EXPECT_TRUE(eventually([&] {
    return read_text(log) == (rig.home() / "data" / "recordings").string() + "\n";
  })) << read_text(log);
  EXPECT_THAT(shell.reveal_path("relative/folder").error().message(), HasSubstr("not an absolute path"));

  // With PATH holding just a directory the test never creates, xdg-open cannot be found, and that
  // has to come back as an error from the call itself.
  env.set("PATH", (rig.home() / "nowhere").string());
  EXPECT_THAT(shell.reveal_path(folder.string()).error().message(),
              HasSubstr("cannot start the file manager"));
}

TEST(ShellDesktop, RevealingAsksTheFileManagerOnTheSessionBusToShowThePathSelected) {
  using namespace std::chrono_literals;
  auto& rig = shell_under_test().rig();
  auto& shell = rig.shell();
  // A session bus of the test's own, with a fake file manager on it.
  auto bus = ChildProcess::start({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  ASSERT_TRUE(bus.ok()) << bus.error().chain();
  // The daemon prints its address on standard output once it is up; --nofork keeps it as the
  // direct child, so it can be ended with the test.
  const auto address = (*bus)->read_line(10s);
  ASSERT_TRUE(address.has_value()) << "dbus-daemon printed no address";
  ScopedEnv env;
  // Set before the fake manager starts and before the shell is asked, since both are to find this
  // bus through the variable.
  env.set("DBUS_SESSION_BUS_ADDRESS", *address);
  auto manager =
      ChildProcess::start({"/usr/bin/python3", KIVO_SOURCE_DIR "/tests/scripts/fake_file_manager.py"});
  ASSERT_TRUE(manager.ok()) << manager.error().chain();
  // Waits until the script reports itself ready; a request sent earlier could find no file manager
  // on the bus.
  ASSERT_EQ((*manager)->read_line(10s), "ready");

  // The space checks that the path is turned into a proper URI: "20240101 120000" must arrive as
  // "20240101%20120000".
  const auto folder = rig.home() / "reveal" / "20240101 120000";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(shell.reveal_path(folder.string()).ok());
  // The manager is given the folder itself, to show it selected, whereas the way without a manager
  // opens its parent.
  EXPECT_EQ((*manager)->read_line(10s), "file://" + (rig.home() / "reveal").string() + "/20240101%20120000");

  // The process's connection to the session bus outlives this bus: its end must not end the process.
  if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    // g_bus_get_sync hands out the process's shared connection, so the setting also holds for
    // other users of it, and the unref gives back only the reference taken here. This has to
    // happen before the bus goes out of scope.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    g_object_unref(connection);
  }
}

// The callback gets one Status: an error if xdg-open fails or is killed within the 300 ms watch,
// success if it exits with 0 or is still running when the watch ends.
TEST(ShellDesktop, TheOpenerTellsHowXdgOpenEnded) {
  using namespace std::chrono_literals;
  auto& rig = shell_under_test().rig();
  const auto bin = rig.home() / "opener-bin";
  std::filesystem::create_directories(bin);
  ScopedEnv env;
  env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
  const struct {
    std::string script;  // the body of the xdg-open of the case
    std::optional<std::string> failure;
  } cases[] = {
      {"exit 0", std::nullopt},
      // A browser that refuses to run: xdg-open reports that the action failed.
      {"exit 4", "xdg-open ended with status 4"},
      {"kill -9 $$", "xdg-open was ended by signal 9"},
      // A browser that xdg-open started and waits for: taken as opened once the watch has passed.
      {"echo $$ > '" + (bin / "waiting.pid").string() + "'; exec sleep 30", std::nullopt},
  };
  for (const auto& c : cases) {
    // The stream is a temporary that closes at the end of the statement, so the script is complete
    // before it is started; opening it again replaces the script of the case before.
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\n" << c.script << "\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    // A promise can be set only once, so each case has its own. The callback holds a reference to
    // it, which is why the case waits for the outcome before moving on.
    std::promise<Status> ended;
    auto outcome = ended.get_future();
    const Status started = rig.on_main([&] {
      return start_opener("https://example.com/", "the browser", 300ms,
                          [&](Status status) { ended.set_value(std::move(status)); });
    });
    // This says only that the process was started; how it ended arrives through the callback.
    ASSERT_TRUE(started.ok()) << c.script;
    ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready) << c.script;
    const Status status = outcome.get();
    if (c.failure) {
      ASSERT_FALSE(status.ok()) << c.script;
      EXPECT_EQ(status.error().message(), *c.failure);
    } else {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // good status.
      EXPECT_TRUE(status.ok()) << c.script << ": " << status.error().message();
    }
  }
  // The opener that still waits ends with the test (the shell reaps it).
  const std::string waiting = read_text(bin / "waiting.pid");
  // exec put sleep in the place of the script's shell under the same process id, so the number in
  // the file is that of the process to end. An empty file would make std::stoi throw.
  ASSERT_FALSE(waiting.empty());
  ::kill(std::stoi(waiting), SIGTERM);
  // Nothing can be started here, so the error is returned directly and no callback is needed. The
  // text names what the caller passed, "the browser".
  env.set("PATH", (rig.home() / "nowhere").string());
  const Status missing =
      rig.on_main([&] { return start_opener("https://example.com/", "the browser", 300ms, {}); });
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().message(), HasSubstr("cannot start the browser"));
}

TEST(ShellDesktop, AGtkOrGLibWarningInTheProcessFailsTheRunningTest) {
  // The failure is recorded on the thread that logs, the main thread, so the check has to watch
  // all threads. It passes only if the statement causes exactly one failure containing the given
  // text.
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(shell_under_test().rig().on_main([] {
    g_log("Gtk", G_LOG_LEVEL_CRITICAL, "%s", "gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed");
  }),
                                         "Gtk-CRITICAL: gtk_widget_show");
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(shell_under_test().rig().on_main([] {
    g_log("GLib-GObject", G_LOG_LEVEL_CRITICAL, "%s", "g_object_unref");
  }),
                                         "GLib-GObject-CRITICAL: g_object_unref");
  // What another library warns about (a missing session bus, say) is not GTK's or GLib's.
  shell_under_test().rig().on_main(
      [] { g_log("libayatana-appindicator", G_LOG_LEVEL_WARNING, "%s", "Unable to get the session bus"); });
}

// The open file chooser dialog titled `title`, or null (main thread).
GtkFileChooser* chooser_titled(const std::string& title) {
  // The caller owns the list but not the windows in it, so only the list is freed below.
  GList* windows = gtk_window_list_toplevels();
  GtkFileChooser* found = nullptr;
  for (GList* item = windows; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    const char* window_title = gtk_window_get_title(window);
    // The visibility test leaves out a dialog that is not shown, such as one already answered. A
    // window may have no title, so null is ruled out before the comparison.
    if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) &&
        window_title != nullptr && title == window_title) {
      found = GTK_FILE_CHOOSER(window);
    }
  }
  g_list_free(windows);
  return found;
}

TEST(ShellDesktop, FolderDialogAnswersThePage) {
  auto& rig = shell_under_test().rig();
  const auto folder = rig.home() / "data" / "chosen";
  std::filesystem::create_directories(folder);
  for (const bool accept : {true, false}) {
    // The script starts the call and returns at once; the answer lands in window.picked later.
    // Resetting it first keeps the answer of the accepting round from being taken for that of the
    // cancelling one.
    ASSERT_EQ(*rig.eval("main", R"JS(
      window.picked = undefined;
      window.__KIVO__.invoke("plugin:dialog|open", { options: { directory: true, multiple: false, title: "Pick a folder" } })
        .then((path) => { window.picked = { path }; }, (error) => { window.picked = { error }; });
      return true;
    )JS"),
              true);
    // GTK may be used only on the main thread, so each poll goes there and returns, which leaves
    // the loop free to open the dialog in between.
    ASSERT_TRUE(
        eventually([&] { return rig.on_main([&] { return chooser_titled("Pick a folder") != nullptr; }); }));
    if (accept) {
      rig.on_main(
          [&] { gtk_file_chooser_set_current_folder(chooser_titled("Pick a folder"), folder.c_str()); });
      // The chooser changes folder asynchronously; accepting before it reports the new one could
      // answer with another folder.
      ASSERT_TRUE(eventually([&] {
        return rig.on_main([&] {
          // The string belongs to the caller, and is null while the chooser has no current folder.
          gchar* current = gtk_file_chooser_get_current_folder(chooser_titled("Pick a folder"));
          const bool there = current != nullptr && folder == current;
          g_free(current);
          return there;
        });
      }));
    }
    rig.on_main([&] {
      gtk_dialog_response(GTK_DIALOG(chooser_titled("Pick a folder")),
                          accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    });
    Json picked;
    ASSERT_TRUE(eventually([&] {
      // undefined becomes null, meaning no answer yet. A cancelled dialog is still told apart,
      // because its answer is an object whose path is null.
      auto value = rig.eval("main", "return window.picked ?? null;");
      if (!value.ok() || value->is_null()) return false;
      picked = *value;
      return true;
    }));
    // Cancelling resolves the page's promise with a null path; a rejection would show up as an
    // error key and fail here.
    EXPECT_EQ(picked, accept ? Json({{"path", folder.string()}}) : Json({{"path", nullptr}})) << accept;
  }
}

}  // namespace
}  // namespace kivo::testing
