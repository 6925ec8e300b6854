// The pause of the global hotkeys while a shortcut recorder records: none is registered during it, and they
// are back however it ends — the page ends it, the main window loses the focus or is closed, or the page
// that asked for it is gone. Settings saved meanwhile take effect at its end.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/handlers.h"
#include "app/hotkeys.h"
#include "ipc_fixture.h"
#include "shell/shortcut.h"
#include "support/eventually.h"

namespace kivo {
namespace {

using testing::eventually;
using testing::invoke;
using testing::send_call;

const std::vector<Shortcut> kDefaults = {{kModControl | kModAlt, "Space"}, {kModControl | kModAlt, "KeyR"}};

class HotkeyPauseTest : public testing::IpcFixture {
 protected:
  HotkeyPauseTest() {
    shell.set_window_event_handler(
        [this](const WindowEvent& event) { return handle_window_event(app, event); });
    shell.run_on_main([&] { EXPECT_TRUE(register_hotkeys(app, "ctrl+alt+space", "ctrl+alt+r")); });
  }
  // Pauses the hotkeys from the main page; the call's channel stands for the page.
  testing::PendingCall pause() {
    auto call = send_call(shell, "pause_hotkeys", Json{{"page", {{"__channel__", 7}}}});
    const auto outcome = call.wait();
    EXPECT_TRUE(outcome.reply.ok() && outcome.reply->is_null())
        << (outcome.reply ? outcome.reply->dump() : outcome.reply.error().message());
    EXPECT_TRUE(shell.shortcuts().empty());
    return call;
  }
  bool paused() {
    bool result = false;
    shell.run_on_main([&] { result = hotkeys_paused(app); });
    return result;
  }
};

TEST_F(HotkeyPauseTest, NoHotkeyIsRegisteredUntilThePageResumesThem) {
  auto call = pause();
  EXPECT_TRUE(paused());
  EXPECT_FALSE(shell.press_shortcut(kDefaults[0])) << "the combination goes to the recorder";
  EXPECT_TRUE(invoke(shell, "resume_hotkeys").reply.ok());
  EXPECT_EQ(shell.shortcuts(), kDefaults);
  EXPECT_FALSE(paused());

  // A resume without a pause touches nothing.
  shell.clear_calls();
  EXPECT_TRUE(invoke(shell, "resume_hotkeys").reply.ok());
  EXPECT_TRUE(shell.calls().empty());
  EXPECT_EQ(shell.shortcuts(), kDefaults);
}

TEST_F(HotkeyPauseTest, TheMainWindowLosingTheFocusOrClosedEndsThePause) {
  const struct {
    WindowEvent event;
    bool ends;
  } cases[] = {
      {{"main", WindowEventKind::focus_lost}, true},     {{"main", WindowEventKind::close_requested}, true},
      {{"popover", WindowEventKind::focus_lost}, false}, {{"orb", WindowEventKind::focused}, false},
      {{"main", WindowEventKind::moved}, false},
  };
  for (const auto& c : cases) {
    auto call = pause();
    shell.send_window_event(c.event);
    EXPECT_EQ(shell.shortcuts(), c.ends ? kDefaults : std::vector<Shortcut>{}) << c.event.label;
    EXPECT_EQ(paused(), !c.ends) << c.event.label;
    (void)invoke(shell, "resume_hotkeys");
  }
}

TEST_F(HotkeyPauseTest, APageThatGoesAwayWhilePausingEndsThePause) {
  auto call = pause();
  call.close_channels();  // the page reloaded, or its web view went
  EXPECT_TRUE(eventually([&] { return !paused(); }));
  EXPECT_EQ(shell.shortcuts(), kDefaults);

  // A later pause is not ended by the page of an earlier one.
  auto first = pause();
  EXPECT_TRUE(invoke(shell, "resume_hotkeys").reply.ok());
  auto second = pause();
  first.close_channels();
  std::this_thread::sleep_for(3 * kHotkeyPauseCheck);
  EXPECT_TRUE(paused());
  EXPECT_TRUE(shell.shortcuts().empty());
}

TEST_F(HotkeyPauseTest, HotkeysSavedDuringThePauseAreRegisteredAtItsEnd) {
  auto call = pause();
  OrderedJson next = *invoke(shell, "get_config").reply;
  next["hotkey"] = "Ctrl+Alt+KeyK";
  EXPECT_EQ(invoke(shell, "set_config", {{"config", Json::parse(next.dump())}}).reply->dump(), "null");
  EXPECT_TRUE(shell.shortcuts().empty());
  // A text that is no shortcut at all is reported at once, as without a pause.
  next["hotkey"] = "ctrl+alt+nokey";
  EXPECT_EQ(
      invoke(shell, "set_config", {{"config", Json::parse(next.dump())}}).reply->dump(),
      R"("Saved, but \"ctrl+alt+nokey\" couldn't be registered: couldn't recognize \"nokey\" as a key")");
  next["hotkey"] = "Ctrl+Alt+KeyK";
  EXPECT_EQ(invoke(shell, "set_config", {{"config", Json::parse(next.dump())}}).reply->dump(), "null");
  EXPECT_TRUE(shell.shortcuts().empty());

  EXPECT_TRUE(invoke(shell, "resume_hotkeys").reply.ok());
  EXPECT_EQ(shell.shortcuts(), (std::vector<Shortcut>{{kModControl | kModAlt, "KeyK"}, kDefaults[1]}));
}

TEST_F(HotkeyPauseTest, APauseNeedsThePagesChannel) {
  EXPECT_EQ(
      error_of("pause_hotkeys"),
      "invalid args `page` for command `pause_hotkeys`: command pause_hotkeys missing required key page");
  EXPECT_EQ(shell.shortcuts(), kDefaults);
}

}  // namespace
}  // namespace kivo
