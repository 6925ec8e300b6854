/*
 * Runs the launch helpers against a fake platform and compares its recorded calls, so no real
 * program starts. The scripted failures decide which result a helper returns, and the ordered call
 * list shows exactly what reached the platform. Both must match, because a right answer reached
 * through extra attempts would still be wrong.
 */
#include "agent/tools/launch.h"

#include <gtest/gtest.h>

#include "support/fake_platform.h"

namespace kivo::testing {
namespace {

using Calls = std::vector<std::string>;

TEST(LaunchBodies, PassNamesAndPathsAndErrorsThroughUnchanged) {
  FakePlatform platform;
  EXPECT_TRUE(open_app_blocking(platform, "  my app ").ok());
  EXPECT_TRUE(open_path_blocking(platform, "/home/u/a b.txt").ok());
  platform.fail_launch("gone");
  // The error is nested so that both views can be checked: message() gives the outer text, while
  // chain() joins outer and cause with a colon.
  platform.fail_open("/x", Error("could not open '/x'", Error("xdg-open exited with status 4")));
  EXPECT_EQ(open_app_blocking(platform, "gone").error().message(), "could not launch 'gone'");
  EXPECT_EQ(open_path_blocking(platform, "/x").error().chain(),
            "could not open '/x': xdg-open exited with status 4");
  EXPECT_EQ(platform.calls(), (Calls{"start_process   my app ", "open_path /home/u/a b.txt",
                                     "start_process gone", "open_path /x"}));
}

TEST(LaunchBodies, ChromeIsTriedUnderEachOfItsNamesInTurn) {
  struct Case {
    std::vector<std::string> failing;
    Calls calls;
    bool launched;
  };
  const Case cases[] = {
      {{}, {"start_process chrome"}, true},
      {{"chrome"}, {"start_process chrome", "start_process google-chrome"}, true},
      {{"chrome", "google-chrome"},
       {"start_process chrome", "start_process google-chrome", "start_process chromium"},
       true},
      {{"chrome", "google-chrome", "chromium"},
       {"start_process chrome", "start_process google-chrome", "start_process chromium"},
       false},
  };
  for (const Case& c : cases) {
    // A fresh platform for each row keeps earlier failures and recorded calls out of the
    // comparison. With only "chrome" failing, the second name succeeds and the third must not be
    // tried.
    FakePlatform platform;
    for (const auto& name : c.failing)
      platform.fail_launch(name);
    const Status status = launch_chrome_blocking(platform);
    EXPECT_EQ(status.ok(), c.launched);
    if (!status.ok()) {
      EXPECT_EQ(status.error().chain(), "could not launch Chrome — no Chrome/Chromium install found");
    }
    EXPECT_EQ(platform.calls(), c.calls);
  }
}

}  // namespace
}  // namespace kivo::testing
