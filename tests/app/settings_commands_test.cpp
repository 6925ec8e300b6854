/*
 * Drives the settings commands end to end over a recording fake shell, then the shortcut parser,
 * hotkey registration and theme mapping beneath them. A saved record goes in through set_config
 * and is checked in three places: the live record from get_config, the JSON file on disk, and the
 * calls and events the shell recorded. Those recordings pile up, so a test with several saves
 * clears the calls before each one it wants to judge alone. The later groups skip the command
 * layer and call parse_shortcut, register_hotkeys and apply_theme directly.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/hotkeys.h"
#include "app/settings_commands.h"
#include "app/theme.h"
#include "ipc_fixture.h"
#include "settings/config_file.h"
#include "shell/shortcut.h"

namespace kivo {
namespace {

using testing::invoke;

class SettingsCommandsTest : public testing::IpcFixture {
 protected:
  // Sends `config` through set_config and returns the reply (or the error text).
  std::string set(const OrderedJson& config) {
    // The argument type is Json, not OrderedJson, so the record crosses over as text.
    auto outcome = invoke(shell, "set_config", {{"config", Json::parse(config.dump())}});
    return outcome.reply ? outcome.reply->dump() : "error: " + outcome.reply.error().message();
  }
  // The record held in memory, as opposed to load_config(), which reads the file; comparing both
  // shows whether a save reached each.
  OrderedJson live() { return *invoke(shell, "get_config").reply; }
  // The fixture points XDG_CONFIG_HOME at dir / "config", so saves land in the test's own folder.
  std::filesystem::path config_file() const { return dir / "config" / "com.vandrel.kivo" / "config.json"; }
  // The seam calls that re-apply settings (theme, launch at sign-in, shortcuts).
  std::vector<std::string> applied() {
    std::vector<std::string> out;
    // rfind(prefix, 0) can match only at position 0, so this is a starts-with test; calls such as
    // showing or focusing a window are dropped, and the order is kept.
    for (const auto& call : shell.calls())
      if (call.rfind("set_theme", 0) == 0 || call.rfind("launch_at_login", 0) == 0 ||
          call.rfind("register_shortcut", 0) == 0 || call.rfind("unregister", 0) == 0)
        out.push_back(call);
    return out;
  }
};

// An unchanged record is still written to disk, but causes no shell call and no event.
TEST_F(SettingsCommandsTest, SendingBackTheSameRecordRewritesTheFileAndReappliesNothing) {
  const OrderedJson before = live();
  EXPECT_EQ(before, app_config_to_json(app_config_default()));
  EXPECT_EQ(set(before), "null");
  EXPECT_TRUE(std::filesystem::exists(config_file()));
  EXPECT_EQ(load_config(), app_config_default());
  EXPECT_TRUE(applied().empty());
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(SettingsCommandsTest, ReappliesOnlyWhatChangedInOrder) {
  OrderedJson next = live();
  next["theme"] = "dark";
  EXPECT_EQ(set(next), "null");
  EXPECT_EQ(applied(), std::vector<std::string>{"set_theme(dark)"});
  const auto themes = shell.events_named("theme-changed");
  ASSERT_EQ(themes.size(), 1u);
  EXPECT_EQ(themes[0].payload, "dark");
  // No target: the event is not addressed to a single window, unlike those sent to "main" or
  // "popover".
  EXPECT_EQ(themes[0].target, std::nullopt);

  shell.clear_calls();
  next["theme"] = "Dark";  // follows the system, and the event carries the text as set
  next["launch_at_startup"] = false;
  next["record_hotkey"] = "alt+shift+r";
  EXPECT_EQ(set(next), "null");
  // The first number is the modifier mask: 6 is ctrl+alt, 5 is alt+shift. Changing the record
  // hotkey alone still drops all shortcuts and registers both again, selection hotkey first.
  EXPECT_EQ(applied(), (std::vector<std::string>{"set_theme(system)", "launch_at_login(false)",
                                                 "unregister_all_shortcuts()", "register_shortcut(6, Space)",
                                                 "register_shortcut(5, KeyR)"}));
  EXPECT_EQ(shell.events_named("theme-changed").back().payload, "Dark");
  EXPECT_EQ(shell.launch_at_login(), false);

  shell.clear_calls();
  next["launch_at_startup"] = true;
  next["hotkey"] = "Ctrl+Alt+Space";  // a change of letter case re-registers
  EXPECT_EQ(set(next), "null");
  // No set_theme here, since the theme text stayed "Dark". The hotkey parses to the same shortcut
  // as before, so the comparison that triggers registration is on the text.
  EXPECT_EQ(applied(),
            (std::vector<std::string>{"launch_at_login(true)", "unregister_all_shortcuts()",
                                      "register_shortcut(6, Space)", "register_shortcut(5, KeyR)"}));
  EXPECT_EQ(live(), next);
}

// The save stands even though the hotkey is unusable: the reply is a success holding a warning
// string, and both the live record and the file keep the bad text.
TEST_F(SettingsCommandsTest, AHotkeyThatCannotBeRegisteredIsReportedInTheSuccessValue) {
  OrderedJson next = live();
  next["hotkey"] = "ctrl+alt+nokey";
  EXPECT_EQ(
      set(next),
      R"("Saved, but \"ctrl+alt+nokey\" couldn't be registered: couldn't recognize \"nokey\" as a key")");
  EXPECT_EQ(live()["hotkey"], "ctrl+alt+nokey");
  EXPECT_EQ(load_config().hotkey, "ctrl+alt+nokey");
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "[hotkey] could not register 'ctrl+alt+nokey': couldn't recognize \"nokey\" as a key\n"});
  // A failed selection hotkey does not stop the record hotkey from being registered.
  EXPECT_EQ(shell.shortcuts(), (std::vector<Shortcut>{{kModControl | kModAlt, "KeyR"}}));

  // A refused record hotkey is only logged.
  shell.refuse_shortcut({kModAlt, "KeyM"}, "taken by another program");
  next["hotkey"] = "ctrl+alt+space";
  next["record_hotkey"] = " alt+m ";
  EXPECT_EQ(set(next), "null");
  EXPECT_EQ(log.lines().back(),
            "[hotkey] could not register record shortcut 'alt+m': taken by another program\n");

  // A refused selection hotkey carries the shell's reason.
  shell.refuse_shortcut({kModControl | kModAlt, "Space"}, "taken");
  // The selection hotkey's text is the same as in the previous save; changing the record hotkey is
  // what makes registration run again and meet the refusal.
  next["record_hotkey"] = "";
  EXPECT_EQ(set(next), R"("Saved, but \"ctrl+alt+space\" couldn't be registered: taken")");
}

TEST_F(SettingsCommandsTest, AFailedSaveChangesNothing) {
  // With both variables unset there is no folder to save into. The live record stays readable
  // because it is in memory.
  env.unset("HOME").unset("XDG_CONFIG_HOME");
  OrderedJson next = live();
  next["theme"] = "light";
  next["hotkey"] = "alt+k";
  EXPECT_EQ(set(next), "error: cannot resolve app config dir");
  // Saving has to come before the live record is replaced and anything is re-applied; otherwise
  // the new theme or hotkey would show up here.
  EXPECT_EQ(live(), app_config_to_json(app_config_default()));
  EXPECT_TRUE(applied().empty());
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(SettingsCommandsTest, AnEmptyRecordReturnsEverySettingToItsDefault) {
  OrderedJson next = live();
  next["onboarded"] = true;
  next["browser"]["token"] = "tok";
  next["theme"] = "dark";
  ASSERT_EQ(set(next), "null");
  // Set after the first save, so the defaults must be worked out when the empty record arrives,
  // not remembered from start-up.
  env.set("kivo_TARGET_LANGUAGE", "Italian");
  // An empty array is accepted just like an empty object.
  for (const Json& empty : {Json::object(), Json::array()}) {
    shell.clear_calls();
    auto outcome = invoke(shell, "set_config", {{"config", empty}});
    ASSERT_TRUE(outcome.reply) << outcome.reply.error().message();
    AppConfig expected = app_config_default();
    // Makes sure the override really reached the defaults, so the comparisons below cover it.
    EXPECT_EQ(expected.target_language, "Italian");
    EXPECT_EQ(live(), app_config_to_json(expected));
    EXPECT_EQ(load_config(), expected);
  }
  // Unknown keys at any level never reach the record or the file.
  ASSERT_EQ(set(OrderedJson::parse(R"({"foo": 1, "agent": {"bar": 2}})")), "null");
  // Counts the top-level keys: a surviving "foo" would make 14. Adding a top-level setting to the
  // file changes this number.
  EXPECT_EQ(Json::parse(testing::read_text_file(config_file())).size(), 13u);
}

// The variable being set is what counts, even when empty; hotkey_in_app is the opposite of wayland
// in both cases.
TEST_F(SettingsCommandsTest, PlatformInfoFollowsWaylandDisplay) {
  env.unset("WAYLAND_DISPLAY");
  EXPECT_EQ(invoke(shell, "platform_info").reply->dump(),
            R"({"os":"linux","hotkey_in_app":true,"wayland":false})");
  env.set("WAYLAND_DISPLAY", "");
  EXPECT_EQ(invoke(shell, "platform_info").reply->dump(),
            R"({"os":"linux","hotkey_in_app":false,"wayland":true})");
}

// Modifiers match in any letter case and have aliases (control, option, meta), spaces around parts
// are dropped, and a short key such as "r" becomes its code "KeyR". A key without modifiers gets
// mask 0.
TEST(ShortcutText, ParsesTheSettingsAndRecorderNotations) {
  const std::vector<std::pair<std::string, Shortcut>> ok = {
      {"ctrl+alt+space", {kModControl | kModAlt, "Space"}},
      {"ctrl+alt+r", {kModControl | kModAlt, "KeyR"}},
      {"Ctrl+Alt+KeyK", {kModControl | kModAlt, "KeyK"}},
      {"Shift+Digit1", {kModShift, "Digit1"}},
      {"Ctrl+Alt+Shift+Super+F5", {kModControl | kModAlt | kModShift | kModSuper, "F5"}},
      {" control + option + ArrowUp ", {kModControl | kModAlt, "ArrowUp"}},
      {"CTRL+`", {kModControl, "Backquote"}},
      {"meta+backquote", {kModSuper, "Backquote"}},
      {"alt+numpad7", {kModAlt, "Numpad7"}},
      {"ctrl+F24", {kModControl, "F24"}},
      {"super+Enter", {kModSuper, "Enter"}},
      {"F9", {0, "F9"}},
      {"Ctrl+Alt+IntlRo", {kModControl | kModAlt, "IntlRo"}},  // recorded on a Japanese keyboard
      {"Super+BrowserBack", {kModSuper, "BrowserBack"}},
  };
  for (const auto& [text, expected] : ok) {
    auto parsed = parse_shortcut(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, expected) << text;
  }
  // Errors of structure quote the whole text, while an unknown name quotes just that part. F24 is
  // accepted above, so F25 marks the upper end.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "unexpected empty part in shortcut \"\""},
      {"ctrl++k", "unexpected empty part in shortcut \"ctrl++k\""},
      {"ctrl+alt", "shortcut \"ctrl+alt\" has no key"},
      {"ctrl+k+j", "shortcut \"ctrl+k+j\" must name its modifiers first and exactly one key last"},
      {"k+ctrl", "shortcut \"k+ctrl\" must name its modifiers first and exactly one key last"},
      {"ctrl+F25", "couldn't recognize \"F25\" as a key"},
      {"ctrl+KeyKK", "couldn't recognize \"KeyKK\" as a key"},
      {"hyper+k", "couldn't recognize \"hyper\" as a key"},
  };
  for (const auto& [text, message] : bad) {
    auto parsed = parse_shortcut(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message(), message) << text;
  }
}

// Calls the functions directly, so the returned Status can be checked without the wording
// set_config puts around it.
class HotkeysTest : public testing::IpcFixture {};

TEST_F(HotkeysTest, RegistersTheSelectionHotkeyAndTheTrimmedRecordHotkey) {
  shell.run_on_main([&] { EXPECT_TRUE(register_hotkeys(app, "ctrl+alt+space", "   ")); });
  EXPECT_EQ(shell.shortcuts(), (std::vector<Shortcut>{{kModControl | kModAlt, "Space"}}));
  EXPECT_TRUE(log.lines().empty()) << "a blank record hotkey is simply absent";
  EXPECT_TRUE(shell.press_shortcut({kModControl | kModAlt, "Space"}));

  // The same combination twice: the shell refuses the second, which is only logged.
  shell.run_on_main([&] { EXPECT_TRUE(register_hotkeys(app, "ctrl+alt+r", "Ctrl+Alt+KeyR")); });
  // Space from the first registration is gone: each call replaces the earlier set. Both texts
  // parse to ctrl+alt+KeyR, so one entry remains.
  EXPECT_EQ(shell.shortcuts(), (std::vector<Shortcut>{{kModControl | kModAlt, "KeyR"}}));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{
                "[hotkey] could not register record shortcut 'Ctrl+Alt+KeyR': HotKey already registered\n"});

  // An unparsable selection hotkey: logged untrimmed, returned, and the record hotkey still registers.
  Status result;
  // " ctrl+" splits into "ctrl" and an empty part, which fails the parse; the record text loses
  // its tab and newline before parsing.
  shell.run_on_main([&] { result = register_hotkeys(app, " ctrl+", "\tctrl+alt+r\n"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "unexpected empty part in shortcut \" ctrl+\"");
  EXPECT_EQ(log.lines().back(),
            "[hotkey] could not register ' ctrl+': unexpected empty part in shortcut \" ctrl+\"\n");
  EXPECT_EQ(shell.shortcuts(), (std::vector<Shortcut>{{kModControl | kModAlt, "KeyR"}}));
}

// Only the exact lower-case "dark" and "light" select a theme; the other texts tried here fall
// back to the system one, while the event carries the setting unchanged.
TEST_F(HotkeysTest, ThemeSettingMapsOntoTheAppTheme) {
  const std::vector<std::pair<std::string, AppTheme>> cases = {
      {"dark", AppTheme::dark},   {"light", AppTheme::light}, {"system", AppTheme::system},
      {"Dark", AppTheme::system}, {"", AppTheme::system},     {"LIGHT", AppTheme::system}};
  for (const auto& [setting, theme] : cases) {
    apply_theme(app, setting);
    EXPECT_EQ(shell.theme(), theme) << setting;
    EXPECT_EQ(shell.events().back().name, "theme-changed");
    EXPECT_EQ(shell.events().back().payload, setting);
  }
}

}  // namespace
}  // namespace kivo
