// Selection capture, the popover's placement and its commands, copy and replace, on the recording shell
// and the recording platform: what a capture records, the order of the trigger's steps, where the popover
// opens and how it stays inside its monitor, and what a paste does to the popover and the clipboard.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/selection_hotkey.h"
#include "context/app.h"
#include "platform/platform.h"
#include "selection/clipboard_turn.h"
#include "selection/popover_window.h"
#include "selection/replace.h"
#include "selection/selection_state.h"
#include "support/async.h"
#include "support/blocking_pool_idle.h"
#include "support/fake_platform.h"
#include "support/fake_shell.h"
#include "support/ipc_client.h"
#include "support/log_capture.h"
#include "update/update_state.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using testing::FakePlatform;
using testing::FakeShell;
using testing::invoke;

OrderedJson record_json(std::string text, std::optional<std::string> error, bool replace,
                        std::optional<std::string> office) {
  return OrderedJson(SelectionRecord{std::move(text), std::move(error), replace, std::move(office)});
}

TEST(SelectionCapture, RecordsWhatTheCopyFoundAndWhoHeldIt) {
  const std::string long_ascii(40000, 'a');
  // Byte 32769 is the second byte of "é": the cut keeps 32767 bytes.
  const std::string split_char = std::string(32767, 'b') + "\xC3\xA9" + "tail";
  const std::string exactly_full(kMaxSelectionBytes, 'c');
  struct Case {
    std::string name;
    std::optional<std::string> selection;
    std::optional<std::string> foreground;
    std::optional<Error> copy_failure;
    std::string text;
    std::optional<std::string> error;
    bool supports_replace;
    std::optional<std::string> office;
  };
  const std::vector<Case> cases = {
      {"plain text", "Hello wörld\n", "gedit", {}, "Hello wörld\n", {}, true, {}},
      {"nothing selected", {}, "gedit", {}, "", {}, true, {}},
      {"blank selection", " \n\t", {}, {}, "", {}, true, {}},
      {"input synthesis refused",
       "x",
       "gedit",
       Error(std::string(kInputInitFailed)),
       "",
       std::string(kInputInitFailed),
       true,
       {}},
      {"no X11 session",
       "x",
       {},
       Error(std::string(kNeedsX11Session)),
       "",
       std::string(kNeedsX11Session),
       true,
       {}},
      {"40000 characters are cut, never replaced in place",
       long_ascii,
       "gedit",
       {},
       long_ascii.substr(0, kMaxSelectionBytes),
       {},
       false,
       {}},
      {"a cut inside a character keeps the whole characters before it",
       split_char,
       "gedit",
       {},
       split_char.substr(0, 32767),
       {},
       false,
       {}},
      {"exactly the limit is kept whole", exactly_full, "gedit", {}, exactly_full, {}, true, {}},
      {"excel.exe", "A1", "excel.exe", {}, "A1", {}, true, "excel"},
      {"winword.exe", "Para", "winword.exe", {}, "Para", {}, true, "word"},
      {"excel without its extension", "A1", "excel", {}, "A1", {}, true, {}},
      {"office program, nothing selected", {}, "winword.exe", {}, "", {}, true, "word"},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.set_selection(c.selection);
    platform.set_foreground(c.foreground);
    if (c.copy_failure) platform.fail("copy_selection_via_clipboard", *c.copy_failure);
    const CapturedSelection captured = capture_selection(platform);
    EXPECT_EQ(captured.record, (SelectionRecord{c.text, c.error, c.supports_replace, c.office})) << c.name;
    EXPECT_EQ(captured.source, c.text.empty() ? CaptureSource::none : CaptureSource::copy_keystroke)
        << c.name;
    // The program and the window are named before the copy moves anything.
    EXPECT_EQ(platform.calls(), (std::vector<std::string>{"foreground_exe_name", "focused_window",
                                                          "copy_selection_via_clipboard"}))
        << c.name;
  }
}

TEST(SelectionCapture, ReadsTheWindowsOwnSelectionAndNeverSendsKeysToATerminal) {
  const FocusedWindow editor{.id = 11};
  const FocusedWindow terminal{.id = 12, .terminal = true};
  struct Case {
    std::string name;
    std::optional<FocusedWindow> focused;
    std::optional<std::string> held;  // what the window holds selected (window 11 or 12 as focused)
    std::uint64_t holder;
    std::string expected;
    CaptureSource source;
    bool copied;  // the copy keystroke was sent
  };
  const std::vector<Case> cases = {
      {"the window holds its selection", editor, "  its own text\n", 11, "  its own text\n",
       CaptureSource::window_selection, false},
      {"another window holds the selection", editor, "elsewhere", 99, "copied", CaptureSource::copy_keystroke,
       true},
      {"the window holds a blank selection", editor, " \t", 11, "copied", CaptureSource::copy_keystroke,
       true},
      {"no window can be told", std::nullopt, "x", 11, "copied", CaptureSource::copy_keystroke, true},
      {"a terminal's selection", terminal, "ls -l", 12, "ls -l", CaptureSource::window_selection, false},
      {"a terminal without a selection", terminal, std::nullopt, 12, "", CaptureSource::none, false},
      {"a terminal, the selection elsewhere", terminal, "elsewhere", 99, "", CaptureSource::none, false},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.set_focused_window(c.focused);
    platform.set_held_selection(c.held, c.holder);
    platform.set_selection("copied");
    const CapturedSelection captured = capture_selection(platform);
    EXPECT_EQ(captured.record, (SelectionRecord{c.expected, {}, true, {}})) << c.name;
    EXPECT_EQ(captured.window, c.focused) << c.name;
    EXPECT_EQ(captured.source, c.source) << c.name;
    const auto calls = platform.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "copy_selection_via_clipboard"), c.copied ? 1 : 0)
        << c.name;
    for (const auto& call : calls)
      EXPECT_FALSE(call.starts_with("press_key_combo")) << c.name;
  }
}

TEST(SelectionCapture, RecordKeysKeepTheirOrder) {
  EXPECT_EQ(OrderedJson(SelectionRecord{}).dump(),
            R"({"text":"","error":null,"supports_replace":false,"office_app":null})");
  EXPECT_EQ(record_json("t", "e", true, "word").dump(),
            R"({"text":"t","error":"e","supports_replace":true,"office_app":"word"})");
}

TEST(PopoverPlacement, ClampKeepsTheMarginInsideTheMonitor) {
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  struct Case {
    PhysicalPoint at;
    PhysicalSize size;
    Monitor monitor;
    PhysicalPoint expected;
  };
  const Monitor hd{0, 0, 1920, 1080, 1.0};
  const std::vector<Case> cases = {
      {{112, 216}, {380, 152}, hd, {112, 216}},
      // Pointer at x 1900: 1920 - 380 - 8.
      {{1912, 216}, {380, 152}, hd, {1532, 216}},
      {{1912, 1096}, {380, 152}, hd, {1532, 920}},
      {{-50, -50}, {380, 152}, hd, {8, 8}},
      // Wider than the monitor allows: the near margin wins.
      {{500, 10}, {2000, 152}, hd, {8, 10}},
      // A monitor left of and above the origin.
      {{-20, -900}, {760, 304}, {-2560, -1440, 2560, 1440, 2.0}, {-768, -900}},
      {{-2600, -1500}, {760, 304}, {-2560, -1440, 2560, 1440, 2.0}, {-2552, -1432}},
      // Sums past the 32-bit range saturate instead of wrapping.
      {{kMax, kMax}, {380, 152}, {kMax - 1000, kMax - 1000, 1000, 1000, 1.0}, {kMax - 388, kMax - 160}},
      {{kMin, 0}, {kMax, 10}, {kMin, 0, 1000, 1000, 1.0}, {kMin + 8, 0 + 8}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clamp_into_monitor(c.at, c.size, c.monitor), c.expected) << c.at.x << "," << c.at.y;
  }
  const std::vector<Monitor> two = {hd, {1920, -200, 2560, 1440, 1.0}};
  EXPECT_EQ(monitor_at(two, {1919, 1079}), hd);
  EXPECT_EQ(monitor_at(two, {1920, -200}), two[1]);
  EXPECT_EQ(monitor_at(two, {1920, 1240}), std::nullopt);
  EXPECT_EQ(monitor_at(two, {100, -1}), std::nullopt);
}

// Polls `done` for up to five seconds.
template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

class SelectionTest : public ::testing::Test {
 protected:
  SelectionTest() {
    app.manage<Platform>(platform);
    install_command_dispatcher(app);
  }
  // A capture may still be on the blocking pool or its result on the main thread; both lead to the runtime.
  ~SelectionTest() override {
    runtime.stop();
    testing::wait_for_blocking_pool_idle();
    shell.flush_main();
  }

  // Triggers and waits for the capture's "selection:new".
  OrderedJson trigger() {
    const std::size_t before = shell.events_named("selection:new").size();
    on_selection_hotkey(app);
    EXPECT_TRUE(eventually([&] { return shell.events_named("selection:new").size() > before; }));
    shell.flush_main();
    return shell.events_named("selection:new").back().payload;
  }
  std::vector<std::string> popover_calls() const {
    std::vector<std::string> out;
    for (const auto& call : shell.timeline())
      if (call.find("popover") != std::string::npos) out.push_back(call);
    return out;
  }

  FakeShell shell;
  Runtime runtime{2};
  App app{shell, runtime};
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  std::shared_ptr<SelectionState> selection = app.manage(std::make_shared<SelectionState>());
  std::shared_ptr<PopoverPlacement> placement = app.manage(std::make_shared<PopoverPlacement>());
};

TEST_F(SelectionTest, TriggerAnnouncesCapturesThenShowsThePopoverBesideThePointerBeforeTheRecord) {
  platform->set_selection("The quick brown fox");
  platform->set_foreground("gedit");
  shell.set_cursor(PhysicalPoint{1900, 500});
  // While the copy runs, the state holds the empty record.
  std::optional<OrderedJson> during;
  platform->on_call([&](const std::string& call) {
    if (call == "copy_selection_via_clipboard")
      during = invoke(shell, "get_selection", Json::object(), "popover").reply.value();
  });
  EXPECT_TRUE(invoke(shell, "get_selection", Json::object(), "popover").reply.value() ==
              OrderedJson(SelectionRecord{}));

  const OrderedJson published = trigger();
  const OrderedJson expected = record_json("The quick brown fox", {}, true, {});
  EXPECT_EQ(published, expected);
  EXPECT_EQ(during, OrderedJson(SelectionRecord{}));
  EXPECT_EQ(invoke(shell, "get_selection", Json::object(), "popover").reply.value(), expected);
  for (const auto& event : shell.events())
    EXPECT_EQ(event.target, "popover") << event.name;

  EXPECT_EQ(popover_calls(), (std::vector<std::string>{
                                 "emit_to(popover, selection:capturing)",
                                 "set_size(popover, 380, 152)",
                                 "set_position(popover, 1532, 516)",
                                 "show(popover)",
                                 "all_workspaces(popover, true)",
                                 "focus(popover)",
                                 "emit_to(popover, selection:new)",
                             }));
  const auto window = shell.window("popover");
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.focused);
  // The popover takes the focus once more a moment later.
  EXPECT_TRUE(eventually([&] {
    const auto calls = popover_calls();
    return std::count(calls.begin(), calls.end(), "focus(popover)") == 2;
  }));
}

TEST_F(SelectionTest, EveryTriggerCapturesAgainAndTheLastCaptureStays) {
  platform->set_selection("first");
  EXPECT_EQ(trigger()["text"], "first");
  platform->set_selection(std::nullopt);
  const OrderedJson empty = trigger();
  EXPECT_EQ(empty, record_json("", {}, true, {}));
  EXPECT_EQ(invoke(shell, "trigger_popover_now", Json::object(), "main").reply.value(), nullptr);
  EXPECT_TRUE(eventually([&] { return shell.events_named("selection:new").size() == 3; }));
  EXPECT_EQ(shell.events_named("selection:capturing").size(), 3u);
}

TEST_F(SelectionTest, TriggersDuringACaptureAreServedByOneMoreCaptureWhoseSelectionIsShown) {
  platform->set_selection("first");
  std::atomic<int> copies = 0;
  std::atomic<int> running = 0;
  std::atomic<bool> overlapped = false;
  platform->on_call([&](const std::string& call) {
    if (call != "copy_selection_via_clipboard") return;
    if (running.fetch_add(1) > 0) overlapped = true;
    if (++copies == 1) {
      // Two more triggers while the first copy runs; the user has selected something else by then.
      on_selection_hotkey(app);
      on_selection_hotkey(app);
      platform->set_selection("second");
    }
    running.fetch_sub(1);
  });
  on_selection_hotkey(app);
  ASSERT_TRUE(eventually([&] { return !shell.events_named("selection:new").empty(); }));
  shell.flush_main();
  // Settled: no capture is left to run.
  testing::wait_for_blocking_pool_idle();
  shell.flush_main();
  EXPECT_EQ(copies, 2);
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(shell.events_named("selection:capturing").size(), 3u);
  const auto published = shell.events_named("selection:new");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].payload["text"], "second");
  EXPECT_EQ(selection->record().text, "second");

  // The turn is free again: the next trigger captures at once.
  platform->on_call(nullptr);
  platform->set_selection("third");
  EXPECT_EQ(trigger()["text"], "third");
}

TEST_F(SelectionTest, ATriggerWhileThePopoverHasTheFocusShowsItsSelectionAgainWithoutKeys) {
  const FocusedWindow editor{.id = 3};
  platform->set_focused_window(editor);
  platform->set_selection("copied with the keystroke");
  EXPECT_EQ(trigger()["text"], "copied with the keystroke");
  ASSERT_TRUE(shell.window("popover").visible);
  // The popover, a window of kivo's own, took the focus; the hotkey is pressed again.
  platform->set_focused_window(FocusedWindow{.id = 99, .own = true});
  platform->set_selection("what the popover would copy");
  const auto copies = [&] {
    const auto calls = platform->calls();
    return std::count(calls.begin(), calls.end(), "copy_selection_via_clipboard");
  };
  const auto before = copies();
  EXPECT_EQ(trigger()["text"], "copied with the keystroke");
  EXPECT_EQ(copies(), before);
  EXPECT_EQ(selection->captured().window, editor);
  // The popover was just shown and the window manager still names the editor as focused.
  platform->set_focused_window(editor);
  EXPECT_EQ(trigger()["text"], "copied with the keystroke");
  EXPECT_EQ(copies(), before);
  // Another program in front of a popover still on screen is captured anew.
  platform->set_focused_window(FocusedWindow{.id = 4});
  EXPECT_EQ(trigger()["text"], "what the popover would copy");
  EXPECT_EQ(copies(), before + 1);
  platform->set_focused_window(FocusedWindow{.id = 99, .own = true});

  // With the popover hidden, a window of kivo's own (the main window) is captured like any other.
  invoke(shell, "hide_popover", Json::object(), "popover");
  EXPECT_EQ(trigger()["text"], "what the popover would copy");
  EXPECT_EQ(copies(), before + 2);
}

TEST_F(SelectionTest, PendingUpdateOpensTheMainWindowInsteadOfCapturing) {
  auto update = app.manage(std::make_shared<UpdateState>());
  update->set(UpdateInfo{"1.0.0", "1.1.0"});
  selection->set(CapturedSelection{.record = {.text = "kept", .supports_replace = true}});
  on_selection_hotkey(app);
  shell.flush_main();
  EXPECT_TRUE(shell.window("main").visible);
  EXPECT_FALSE(shell.window("popover").visible);
  EXPECT_TRUE(shell.events_named("selection:capturing").empty());
  EXPECT_TRUE(platform->calls().empty());
  EXPECT_EQ(selection->record().text, "kept");
}

TEST_F(SelectionTest, PopoverOpensWhereItCanWithoutPointerOrMonitor) {
  // No pointer position: the popover stays where it was.
  shell.set_cursor(std::nullopt);
  trigger();
  EXPECT_EQ(shell.window("popover").set_position_calls, 0);
  EXPECT_TRUE(shell.window("popover").visible);
  // A pointer outside every monitor: beside it, unclamped.
  shell.set_cursor(PhysicalPoint{5000, 5000});
  trigger();
  EXPECT_EQ(shell.window("popover").position, (PhysicalPoint{5012, 5016}));
  // A monitor at scale 2: the window is 760 physical pixels wide there.
  shell.set_monitors({Monitor{0, 0, 3840, 2160, 2.0}});
  shell.add_window("popover", testing::FakeWindow{.scale = 2.0});
  shell.set_cursor(PhysicalPoint{3800, 2100});
  trigger();
  EXPECT_EQ(shell.window("popover").position, (PhysicalPoint{3840 - 760 - 8, 2160 - 304 - 8}));
  // No popover window: the record is still published.
  shell.remove_window("popover");
  platform->set_selection("still");
  EXPECT_EQ(trigger()["text"], "still");
}

TEST_F(SelectionTest, ResizeMovesOnlyAsFarAsTheMonitorNeeds) {
  shell.set_monitors({Monitor{0, 0, 1920, 1080, 1.0}, Monitor{-1280, 0, 1280, 1024, 1.0}});
  struct Case {
    PhysicalPoint at;
    double width, height;
    PhysicalPoint expected;
    int moves;
  };
  const std::vector<Case> cases = {
      {{100, 100}, 380, 202, {100, 100}, 0},
      {{1500, 700}, 440, 500, {1472, 572}, 1},
      {{-400, 900}, 440, 500, {-448, 516}, 1},
      // No monitor under the top-left corner: only the size changes.
      {{3000, 100}, 440, 500, {3000, 100}, 0},
  };
  for (const auto& c : cases) {
    // The popover has stood there for a while (the user dragged it there).
    placement->placed(c.at, Clock::now() - kPopoverPlacementSettle);
    shell.add_window("popover", testing::FakeWindow{.position = c.at});
    EXPECT_TRUE(invoke(shell, "resize_popover", {{"width", c.width}, {"height", c.height}}, "popover")
                    .reply.value()
                    .is_null());
    const auto window = shell.window("popover");
    EXPECT_EQ(window.position, c.expected) << c.at.x;
    EXPECT_EQ(window.set_position_calls, c.moves) << c.at.x;
    EXPECT_EQ(window.width, c.width);
    EXPECT_EQ(window.height, c.height);
  }
  shell.remove_window("popover");
  EXPECT_TRUE(invoke(shell, "resize_popover", {{"width", 1}, {"height", 1}}, "popover").reply);
  EXPECT_TRUE(invoke(shell, "hide_popover", Json::object(), "popover").reply);
}

TEST_F(SelectionTest, ResizeRightAfterShowingKeepsThePlacementWhileTheWindowManagerTakesThePopoverIn) {
  shell.set_monitors({Monitor{0, 0, 1280, 800, 1.0}});
  shell.set_cursor(PhysicalPoint{91, 88});
  trigger();
  ASSERT_EQ(shell.window("popover").position, (PhysicalPoint{103, 104}));
  // The window manager is still framing the window: the window system has it at the origin.
  shell.add_window("popover", testing::FakeWindow{.visible = true, .position = {0, 0}});
  const auto resize = [&](double width, double height) {
    EXPECT_TRUE(invoke(shell, "resize_popover", {{"width", width}, {"height", height}}, "popover").reply);
    return shell.window("popover");
  };
  EXPECT_EQ(resize(380, 202).set_position_calls, 0);
  // Larger than fits below the placement: moved up from it, not from the origin.
  const auto moved = resize(440, 760);
  EXPECT_EQ(moved.position, (PhysicalPoint{103, 800 - 760 - 8}));
  EXPECT_EQ(moved.set_position_calls, 1);
  // The move is the placement now: the same size again, still reported at the origin, stays.
  shell.add_window("popover",
                   testing::FakeWindow{.visible = true, .position = {0, 0}, .set_position_calls = 1});
  EXPECT_EQ(resize(440, 760).set_position_calls, 1);
  // Once the placement has settled, the window system's position counts (here the user dragged it).
  placement->placed({103, 104}, Clock::now() - kPopoverPlacementSettle);
  shell.add_window("popover", testing::FakeWindow{.visible = true, .position = {1100, 700}});
  EXPECT_EQ(resize(440, 500).position, (PhysicalPoint{1280 - 440 - 8, 800 - 500 - 8}));
}

TEST_F(SelectionTest, HideAndDragGraceCommands) {
  trigger();
  ASSERT_TRUE(shell.window("popover").visible);
  EXPECT_TRUE(invoke(shell, "hide_popover", Json::object(), "popover").reply.value().is_null());
  EXPECT_FALSE(shell.window("popover").visible);
  // The focus given again a moment after showing does not bring back a popover hidden meanwhile.
  std::this_thread::sleep_for(kPopoverRefocusDelay + 100ms);
  shell.flush_main();
  EXPECT_FALSE(shell.window("popover").visible);
  const auto calls = popover_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "focus(popover)"), 1);
}

TEST_F(SelectionTest, CopyPutsTheAnswerOnTheClipboardOrSaysWhyNot) {
  platform->set_clipboard("before");
  EXPECT_TRUE(invoke(shell, "copy_result", {{"text", "the answer"}}, "popover").reply.value().is_null());
  EXPECT_EQ(platform->clipboard(), "the answer");

  platform->fail("write_clipboard_text", Error("no clipboard owner"));
  const auto failed = invoke(shell, "copy_result", {{"text", "again"}}, "popover");
  ASSERT_FALSE(failed.reply);
  EXPECT_EQ(failed.reply.error().message(), "clipboard failed: no clipboard owner");
  EXPECT_EQ(platform->clipboard(), "the answer");
}

TEST_F(SelectionTest, ReplacementHidesThePopoverPastesAndLeavesTheClipboardAsItWas) {
  platform->set_selection("teh text");
  platform->set_held_selection("teh text", 0);  // what the fake's cut finds
  platform->set_foreground("gedit");
  platform->set_clipboard("what the user had copied");
  trigger();
  ASSERT_TRUE(shell.window("popover").visible);
  shell.clear_calls();
  // The popover is already hidden when the paste starts.
  std::optional<bool> visible_at_paste;
  platform->on_call([&](const std::string& call) {
    if (call.starts_with("replace_selection_via_clipboard"))
      visible_at_paste = shell.window("popover").visible;
  });
  EXPECT_TRUE(invoke(shell, "apply_replacement", {{"text", "the text"}}, "popover").reply.value().is_null());
  EXPECT_EQ(visible_at_paste, false);
  EXPECT_EQ(platform->pasted(), (std::vector<std::string>{"the text"}));
  EXPECT_EQ(platform->clipboard(), "what the user had copied");
  EXPECT_FALSE(shell.window("popover").visible);
  EXPECT_EQ(popover_calls(), (std::vector<std::string>{"hide(popover)"}));
}

TEST_F(SelectionTest, FailedPasteBringsThePopoverBackWithTheMessage) {
  platform->set_selection("x");
  platform->set_held_selection("x", 0);
  trigger();
  platform->fail("replace_selection_via_clipboard", Error(std::string(kInputInitFailed)));
  const auto outcome = invoke(shell, "apply_replacement", {{"text", "y"}}, "popover");
  ASSERT_FALSE(outcome.reply);
  EXPECT_EQ(outcome.reply.error().message(), kInputInitFailed);
  EXPECT_TRUE(shell.window("popover").visible);
  EXPECT_TRUE(shell.window("popover").focused);

  // Without a popover window the paste still happens.
  platform->fail("replace_selection_via_clipboard", Error("unused"), 0);
  shell.remove_window("popover");
  EXPECT_TRUE(invoke(shell, "apply_replacement", {{"text", "z"}}, "main").reply);
  EXPECT_EQ(platform->pasted(), (std::vector<std::string>{"z"}));
}

TEST_F(SelectionTest, PastesOnlyIntoTheWindowThatHeldTheSelectionWhileItIsStillSelected) {
  const ReplaceTimings quick{.window_wait = 200ms, .window_poll = 5ms};
  const auto replace = [&](std::string text) {
    return testing::run_task(runtime, apply_replacement(app, std::move(text), quick));
  };
  shell.set_monitors({Monitor{0, 0, 1920, 1080, 1.0}});
  shell.set_cursor(PhysicalPoint{300, 200});
  const FocusedWindow first{.id = 1}, second{.id = 2};  // two windows of one program
  platform->set_focused_window(first);
  platform->set_held_selection("draft", 1);
  trigger();
  const PhysicalPoint stood{312, 216};
  ASSERT_EQ(shell.window("popover").position, stood);
  // The user dragged the popover meanwhile; once settled, that is where it stands.
  placement->placed(stood, Clock::now() - kPopoverPlacementSettle);
  shell.add_window("popover", testing::FakeWindow{.visible = true, .position = {500, 300}});

  // The other window of the program came to the front: nothing is pasted, and the popover comes back
  // where it stood (the window manager would have put it elsewhere).
  platform->set_focused_window(second);
  Status refused = replace("final");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kSelectionWindowGone);
  EXPECT_TRUE(platform->pasted().empty());
  auto popover = shell.window("popover");
  EXPECT_TRUE(popover.visible);
  EXPECT_TRUE(popover.focused);
  EXPECT_EQ(popover.position, (PhysicalPoint{500, 300}));

  // The window is back, but its text is no longer selected.
  platform->set_focused_window(first);
  platform->set_held_selection("dra", 1);
  refused = replace("final");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kSelectionGone);
  EXPECT_TRUE(platform->pasted().empty());

  // The popover is still in front at first, then the window: its selection is cut and replaced.
  platform->set_held_selection("draft", 1);
  platform->set_focused_window(FocusedWindow{.id = 77});
  int asked = 0;
  platform->on_call([&](const std::string& call) {
    if (call == "focused_window" && ++asked == 3) platform->set_focused_window(first);
  });
  shell.clear_calls();
  EXPECT_TRUE(replace("final"));
  platform->on_call(nullptr);
  EXPECT_EQ(platform->pasted(), (std::vector<std::string>{"final"}));
  EXPECT_EQ(popover_calls(), (std::vector<std::string>{"hide(popover)"}));
  EXPECT_FALSE(shell.window("popover").visible);

  // A program that cut nothing (or something else): refused with the reason, nothing pasted.
  platform->set_held_selection("draft", 1);
  platform->fail("replace_selection_via_clipboard", Error(std::string(kSelectionNotCut)), 1);
  refused = replace("again");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kSelectionNotReplaced);
  EXPECT_EQ(platform->pasted().size(), 1u);
  auto typed = [&] {
    std::vector<std::string> texts;
    for (const std::string& call : platform->calls())
      if (call.starts_with("type_text")) texts.push_back(call);
    return texts;
  };
  EXPECT_TRUE(typed().empty());

  // A program that takes the selection out on Shift+Delete without putting it on the clipboard: refused,
  // and the selection is typed back where it stood.
  const auto cut_ends_the_selection = [&](const std::string& call) {
    if (call.starts_with("replace_selection_via_clipboard")) platform->set_held_selection(std::nullopt, 1);
  };
  platform->on_call(cut_ends_the_selection);
  platform->fail("replace_selection_via_clipboard", Error(std::string(kSelectionNotCut)), 1);
  refused = replace("again");
  platform->on_call(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kSelectionNotReplaced);
  EXPECT_EQ(platform->pasted().size(), 1u);
  EXPECT_EQ(typed(), (std::vector<std::string>{"type_text draft"}));

  // One that cut other text: that was pasted back, which ends the selection; nothing is typed.
  platform->set_held_selection("draft", 1);
  platform->on_call(cut_ends_the_selection);
  platform->fail("replace_selection_via_clipboard",
                 Error(std::string(kSelectionNotCut), Error(std::string(kOtherTextCut))), 1);
  refused = replace("again");
  platform->on_call(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kSelectionNotReplaced);
  EXPECT_EQ(typed().size(), 1u);

  // The selection was cut, but the window never took the paste: typed back, and the popover says so.
  platform->set_held_selection("draft", 1);
  platform->fail("replace_selection_via_clipboard", Error(std::string(kPasteNotTaken)), 1);
  refused = replace("again");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kResultNotPasted);
  EXPECT_EQ(typed(), (std::vector<std::string>{"type_text draft", "type_text draft"}));
  EXPECT_TRUE(shell.window("popover").visible);

  // A selection copied with the keystroke (the program keeps none of its own) is cut and replaced too,
  // without asking for its own selection. (The user went back to the program: the popover hid.)
  invoke(shell, "hide_popover", Json::object(), "popover");
  platform->set_held_selection(std::nullopt, 0);
  platform->set_selection("copied one");
  trigger();
  platform->set_held_selection("copied one", 0);  // what the fake's cut finds
  auto calls_before = platform->calls().size();
  EXPECT_TRUE(replace("replaced"));
  auto calls = platform->calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + calls_before, calls.end()),
            (std::vector<std::string>{"focused_window", "replace_selection_via_clipboard replaced"}));

  // Nothing was selected: the answer goes in where the cursor is.
  platform->set_selection(std::nullopt);
  trigger();
  calls_before = platform->calls().size();
  EXPECT_TRUE(replace("written"));
  calls = platform->calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + calls_before, calls.end()),
            (std::vector<std::string>{"focused_window", "paste_text_via_clipboard written"}));

  // A paste there that the window never took: nothing to put back, the popover says so.
  platform->fail("paste_text_via_clipboard", Error(std::string(kPasteNotTaken)), 1);
  refused = replace("written");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kResultNotPasted);
  EXPECT_EQ(typed().size(), 2u);
}

TEST_F(SelectionTest, AReplaceInATerminalOrOfACutSelectionIsRefusedWithoutMovingThePopover) {
  struct Case {
    FocusedWindow window;
    std::string held;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {{.id = 5, .terminal = true}, "echo helo", kTerminalNoReplace},
      {{.id = 6}, std::string(kMaxSelectionBytes + 10, 'x'), kSelectionCut},
  };
  for (const auto& c : cases) {
    platform->set_focused_window(c.window);
    platform->set_held_selection(c.held, c.window.id);
    trigger();
    shell.clear_calls();
    const auto outcome = invoke(shell, "apply_replacement", {{"text", "echo hello"}}, "popover");
    ASSERT_FALSE(outcome.reply);
    EXPECT_EQ(outcome.reply.error().message(), c.message);
    EXPECT_TRUE(popover_calls().empty());
    EXPECT_TRUE(shell.window("popover").visible);
  }
  for (const auto& call : platform->calls()) {
    EXPECT_FALSE(call.starts_with("paste") || call.starts_with("replace") || call.starts_with("press") ||
                 call.starts_with("copy"))
        << call;
  }
}

TEST_F(SelectionTest, AtExitTheClipboardGoesToTheClipboardManagerOrALineSaysItEnds) {
  testing::LogCapture log;
  keep_clipboard_after_exit(app);
  EXPECT_EQ(platform->calls(), (std::vector<std::string>{"hand_clipboard_over"}));
  EXPECT_TRUE(log.lines().empty());
  platform->fail("hand_clipboard_over",
                 Error(std::string(kNoClipboardManager), Error("no program holds CLIPBOARD_MANAGER")));
  keep_clipboard_after_exit(app);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[selection] the clipboard's text ends with kivo: no clipboard manager took "
                             "the clipboard's text: no program holds CLIPBOARD_MANAGER\n"}));
}

}  // namespace
}  // namespace kivo
