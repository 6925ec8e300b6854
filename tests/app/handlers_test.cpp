#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/handlers.h"
#include "app/hotkeys.h"
#include "selection/popover_drag.h"
#include "selection/popover_focus.h"
#include "support/async.h"
#include "support/blocking_pool_idle.h"
#include "support/eventually.h"
#include "support/fake_shell.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

class HandlersTest : public ::testing::Test {
 protected:
  HandlersTest() {
    shell.set_window_event_handler(
        [this](const WindowEvent& event) { return handle_window_event(app, event); });
  }

  // A capture the selection hotkey started may still be on the blocking pool or its result on the main
  // thread; both lead to the runtime.
  ~HandlersTest() override {
    runtime.stop();
    testing::wait_for_blocking_pool_idle();
    shell.flush_main();
  }

  std::size_t captures() const { return shell.events_named("selection:capturing").size(); }

  testing::FakeShell shell;
  Runtime runtime{1};
  App app{shell, runtime};
};

TEST_F(HandlersTest, ClosingMainHidesItAndOtherWindowEventsAreIgnored) {
  (void)shell.show_window("main");
  (void)shell.show_window("popover");
  EXPECT_TRUE(shell.send_window_event({"main", WindowEventKind::close_requested}));
  EXPECT_FALSE(shell.window("main").visible);

  // A close of another window is not prevented, and focus loss matters only for the popover.
  EXPECT_FALSE(shell.send_window_event({"popover", WindowEventKind::close_requested}));
  EXPECT_FALSE(shell.send_window_event({"orb", WindowEventKind::close_requested}));
  (void)shell.show_window("main");
  EXPECT_FALSE(shell.send_window_event({"main", WindowEventKind::focus_lost}));
  EXPECT_FALSE(shell.send_window_event({"popover", WindowEventKind::moved}));
  EXPECT_TRUE(shell.window("main").visible);
  EXPECT_TRUE(shell.window("popover").visible);

  // Reopening from the tray sends "app-opened" once.
  shell.clear_events();
  shell.run_on_main([this] { show_main_window(app); });
  (void)shell.hide_window("main");
  shell.run_on_main([this] { show_main_window(app); });
  shell.run_on_main([this] { show_main_window(app); });
  EXPECT_EQ(shell.events_named("app-opened").size(), 1u);

  // A missing main window makes it do nothing.
  shell.remove_window("main");
  shell.run_on_main([this] { show_main_window(app); });
  EXPECT_EQ(shell.events_named("app-opened").size(), 1u);
}

TEST_F(HandlersTest, PopoverFocusLossHidesItOnlyOutsideTheDragGrace) {
  note_selection_trigger(Clock::now() - kPopoverTriggerGrace);  // no trigger of an earlier test counts
  const auto lose_focus_after_drag = [this](Clock::duration since_drag) {
    (void)shell.show_window("popover");
    begin_popover_drag(Clock::now() - since_drag);
    shell.send_window_event({"popover", WindowEventKind::focus_lost});
    return shell.window("popover").visible;
  };
  EXPECT_TRUE(lose_focus_after_drag(0ms));
  EXPECT_TRUE(lose_focus_after_drag(500ms));
  EXPECT_FALSE(lose_focus_after_drag(800ms));

  // Inside the grace the stamp stays for the next focus loss; past it, one focus loss ends it.
  begin_popover_drag(Clock::now() - 100ms);
  EXPECT_TRUE(popover_drag_grace_active());
  EXPECT_TRUE(popover_drag_grace_active());
  const auto started = Clock::now();
  begin_popover_drag(started);
  EXPECT_TRUE(popover_drag_grace_active(started + kPopoverDragGrace - 1ms));
  EXPECT_FALSE(popover_drag_grace_active(started + kPopoverDragGrace));
  EXPECT_FALSE(popover_drag_grace_active(started));  // cleared

  // With no drag at all, a focus loss hides the popover.
  (void)shell.show_window("popover");
  shell.send_window_event({"popover", WindowEventKind::focus_lost});
  EXPECT_FALSE(shell.window("popover").visible);

  // Right after a trigger, the focus loss is the hotkey's own keyboard grab: the popover stays.
  const auto lose_focus_after_trigger = [this](Clock::duration since_trigger) {
    (void)shell.show_window("popover");
    note_selection_trigger(Clock::now() - since_trigger);
    shell.send_window_event({"popover", WindowEventKind::focus_lost});
    return shell.window("popover").visible;
  };
  EXPECT_TRUE(lose_focus_after_trigger(0ms));
  EXPECT_TRUE(lose_focus_after_trigger(kPopoverTriggerGrace - 100ms));
  EXPECT_FALSE(lose_focus_after_trigger(kPopoverTriggerGrace));
}

TEST_F(HandlersTest, ASecondLaunchDoesExactlyOneThing) {
  struct Case {
    Strings args;
    SecondLaunchAction action;
  };
  const std::vector<Case> cases = {
      {{}, SecondLaunchAction::show_main},
      {{"/usr/bin/kivo"}, SecondLaunchAction::show_main},
      {{"/usr/bin/kivo", "--minimized"}, SecondLaunchAction::show_main},
      {{"/usr/bin/kivo", "--record"}, SecondLaunchAction::record},
      {{"/usr/bin/kivo", "--record", "--trigger"}, SecondLaunchAction::trigger},
      {{"/usr/bin/kivo", "--minimized", "--trigger"}, SecondLaunchAction::trigger},
      {{"/usr/bin/kivo", "--Trigger", "--record=1", "-trigger"}, SecondLaunchAction::show_main},
  };
  for (const auto& c : cases)
    EXPECT_EQ(second_launch_action(c.args), c.action) << ::testing::PrintToString(c.args);

  shell.run_on_main([this] { on_second_instance(app, {"/usr/bin/kivo", "--trigger", "--record"}, "/tmp"); });
  // The capture ends by showing and focusing the popover, and focuses it once more a moment later; let
  // both happen before main is asked for.
  ASSERT_TRUE(testing::eventually(
      [this] { return std::ranges::count(shell.calls(), std::string("focus(popover)")) == 2; }));
  EXPECT_EQ(captures(), 1u);
  EXPECT_EQ(shell.events_named("selection:capturing")[0].target, "popover");
  EXPECT_FALSE(shell.window("main").visible);

  shell.run_on_main([this] { on_second_instance(app, {"/usr/bin/kivo", "--record"}, "/tmp"); });
  EXPECT_FALSE(shell.window("main").visible);

  shell.run_on_main([this] { on_second_instance(app, {"/usr/bin/kivo", "--minimized"}, "/tmp"); });
  EXPECT_TRUE(shell.window("main").visible);
  EXPECT_TRUE(shell.window("main").focused);
  EXPECT_EQ(shell.events_named("app-opened").size(), 1u);
  EXPECT_EQ(captures(), 1u);
}

TEST_F(HandlersTest, ShowMainWindowCountsAFailedVisibilityQuestionAsVisible) {
  shell.fail_window_op("visible", "main");
  shell.fail_window_op("focus", "main");
  show_main_window(app);
  EXPECT_TRUE(shell.window("main").visible);
  EXPECT_TRUE(shell.events_named("app-opened").empty());
}

TEST_F(HandlersTest, TheSelectionHotkeyActsOnItsPress) {
  ASSERT_TRUE(register_hotkeys(app, "ctrl+alt+space", "ctrl+alt+r"));
  ASSERT_TRUE(shell.press_shortcut(Shortcut{kModControl | kModAlt, "Space"}));
  ASSERT_TRUE(shell.press_shortcut(Shortcut{kModControl | kModAlt, "KeyR"}));
  EXPECT_EQ(captures(), 1u);
}

TEST_F(HandlersTest, DelayedTasksActOnceAfterTheirDelay) {
  const auto started = Clock::now();
  testing::run_task(runtime, delayed_trigger_task(app, 30ms));
  EXPECT_GE(Clock::now() - started, 30ms);
  EXPECT_EQ(captures(), 1u);
  testing::run_task(runtime, delayed_record_task(app, 1ms));
  EXPECT_EQ(captures(), 1u);
}

}  // namespace
}  // namespace kivo
