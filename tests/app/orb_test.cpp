#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent_state.h"
#include "agent/runs.h"
#include "ipc_fixture.h"
#include "orb/orb.h"

namespace kivo {
namespace {

using testing::invoke;

TEST(OrbGeometry, SizeAndCornerFollowRunsExpansionAndTheMonitor) {
  struct Case {
    std::size_t runs;
    std::optional<LogicalSize> expanded;
    Monitor monitor;
    OrbPlacement expected;
  };
  const Monitor hd{0, 0, 1920, 1080, 1.0};
  const std::vector<Case> cases = {
      {1, std::nullopt, hd, {{1798, 14}, {108, 108}}},
      {1, std::nullopt, {0, 0, 1920, 1080, 1.5}, {{1744, 14}, {108, 108}}},
      {2, std::nullopt, hd, {{1798, 14}, {108, 192}}},
      {3, std::nullopt, {0, 0, 3840, 2160, 2.0}, {{3610, 14}, {108, 276}}},
      {4, std::nullopt, hd, {{1798, 14}, {108, 360}}},
      {2, LogicalSize{456, 300}, hd, {{1450, 14}, {456, 300}}},
      {2, LogicalSize{50, 50}, hd, {{1798, 14}, {108, 192}}},
      {1, LogicalSize{50, 400}, hd, {{1798, 14}, {108, 400}}},
      // Halves round away from zero: 200.5 physical pixels make 201.
      {1, LogicalSize{200.5, 10}, hd, {{1705, 14}, {200.5, 108}}},
      {1, LogicalSize{std::nan(""), std::nan("")}, hd, {{1798, 14}, {108, 108}}},
      // A secondary primary monitor right of and above the origin: its own full-area corner.
      {1, std::nullopt, {1920, -300, 2560, 1440, 1.25}, {{4331, -286}, {108, 108}}},
      // An absurd width saturates instead of wrapping around.
      {1, LogicalSize{1e300, 10}, hd, {{1920 - 14 - std::numeric_limits<int>::max(), 14}, {1e300, 108}}},
  };
  for (const auto& c : cases) {
    const LogicalSize size = orb_size(c.runs, c.expanded);
    EXPECT_EQ(orb_placement(size, c.monitor), c.expected)
        << c.runs << " runs, " << (c.expanded ? c.expanded->width : -1) << " wide, scale " << c.monitor.scale;
  }
}

class OrbTest : public testing::IpcFixture {
 protected:
  void place(std::size_t runs) {
    orb_apply_geometry(app, runs);
    shell.flush_main();
  }
  int moves() const { return shell.window("orb").set_position_calls; }
  void add_run(const std::string& id) {
    agent->runs.lock()->insert_or_assign(id, std::make_shared<AgentRun>(id, "t", 0));
  }
};

TEST_F(OrbTest, MovesOnlyWhenTheGeometryChangesAndHidesWithNoRuns) {
  place(0);
  EXPECT_FALSE(shell.window("orb").visible);
  EXPECT_EQ(moves(), 0);

  place(1);
  auto orb = shell.window("orb");
  EXPECT_TRUE(orb.visible);
  EXPECT_EQ(orb.position, (PhysicalPoint{1798, 14}));
  EXPECT_EQ(orb.width, 108);
  EXPECT_EQ(orb.height, 108);
  EXPECT_EQ(moves(), 1);

  // The same geometry again, and after the last run left and a new one came: shown, not moved.
  place(1);
  place(0);
  EXPECT_FALSE(shell.window("orb").visible);
  place(1);
  EXPECT_TRUE(shell.window("orb").visible);
  EXPECT_EQ(moves(), 1);

  place(2);
  EXPECT_EQ(moves(), 2);
  EXPECT_EQ(shell.window("orb").height, 192);

  // A different monitor scale moves it back to the corner.
  shell.set_monitors({Monitor{0, 0, 1920, 1080, 1.5}});
  place(2);
  EXPECT_EQ(moves(), 3);
  EXPECT_EQ(shell.window("orb").position, (PhysicalPoint{1744, 14}));

  // With no primary monitor it is shown where it is.
  (void)shell.hide_window("orb");
  shell.set_monitors({}, std::nullopt);
  place(4);
  EXPECT_TRUE(shell.window("orb").visible);
  EXPECT_EQ(shell.window("orb").height, 192);
  EXPECT_EQ(moves(), 3);

  // Without an orb window nothing happens.
  shell.remove_window("orb");
  place(1);
}

TEST_F(OrbTest, TheExpandedSizeComesFromBothNumbersAndOutlivesRunChanges) {
  add_run("a");
  add_run("b");
  ASSERT_TRUE(invoke(shell, "orb_set_expanded", {{"width", 456}, {"height", 300}}).reply);
  shell.flush_main();
  EXPECT_EQ(shell.window("orb").width, 456);
  EXPECT_EQ(shell.window("orb").height, 300);
  EXPECT_EQ(shell.window("orb").position, (PhysicalPoint{1450, 14}));

  // A run-list change keeps the card's size.
  add_run("c");
  emit_runs_changed(app);
  shell.flush_main();
  EXPECT_EQ(shell.window("orb").width, 456);
  EXPECT_EQ(shell.window("orb").height, 300);

  // Only a width clears it, as both null do.
  ASSERT_TRUE(invoke(shell, "orb_set_expanded", {{"width", 456}}).reply);
  shell.flush_main();
  EXPECT_EQ(shell.window("orb").width, 108);
  EXPECT_EQ(shell.window("orb").height, 276);

  // The runs leave: the orb hides.
  agent->runs.lock()->clear();
  emit_runs_changed(app);
  shell.flush_main();
  EXPECT_FALSE(shell.window("orb").visible);
}

TEST_F(OrbTest, TheLastPostedPlacementCarriesTheSizeLastAskedFor) {
  add_run("a");
  ASSERT_TRUE(invoke(shell, "orb_set_expanded", {{"width", 456}, {"height", 200}}).reply);
  shell.flush_main();
  ASSERT_EQ(shell.window("orb").width, 456);

  // A run-list change has copied the card's size and is about to post when the card closes on another
  // thread: the closing must not be overtaken by the older copy.
  std::atomic<bool> first = true;
  std::future<void> closing;
  shell.set_post_observer([&] {
    if (!first.exchange(false)) return;
    closing = std::async(std::launch::async, [&] { orb_set_geometry(app, std::nullopt, 1); });
    (void)closing.wait_for(std::chrono::milliseconds(200));  // it cannot finish while the copy is posted
  });
  emit_runs_changed(app);
  closing.get();
  shell.set_post_observer(nullptr);
  shell.flush_main();
  EXPECT_EQ(shell.window("orb").width, 108);
  EXPECT_EQ(shell.window("orb").height, 108);
}

TEST_F(OrbTest, FocusShowsMainWithoutAppOpenedAndSelectsTheRun) {
  ASSERT_TRUE(invoke(shell, "orb_focus", {{"runId", "run-7"}}).reply);
  EXPECT_TRUE(shell.window("main").visible);
  EXPECT_TRUE(shell.window("main").focused);
  EXPECT_TRUE(shell.events_named("app-opened").empty());
  const auto focus = shell.events_named("home:focus");
  ASSERT_EQ(focus.size(), 1u);
  EXPECT_EQ(focus[0].target, "main");
  EXPECT_EQ(focus[0].payload, "run-7");

  // Sent even without a main window.
  shell.remove_window("main");
  ASSERT_TRUE(invoke(shell, "orb_focus", {{"runId", "run-8"}}).reply);
  EXPECT_EQ(shell.events_named("home:focus").size(), 2u);
}

}  // namespace
}  // namespace kivo
