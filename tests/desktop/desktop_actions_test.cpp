/*
 * Checks how a model's JSON reply becomes a label, through describe_desktop_action, and real
 * input, through run_desktop_action. Both turn image coordinates into monitor coordinates by
 * dividing by the scale, but the label puts 0 for values it cannot use while the run refuses them
 * before touching the platform. FakePlatform records its calls as text, so the tests compare the
 * exact input and its order. The last test checks the system prompt that teaches the model this
 * vocabulary.
 */
#include "desktop/desktop_actions.h"

#include <gtest/gtest.h>

#include "support/fake_platform.h"

namespace kivo::testing {
namespace {

using Strings = std::vector<std::string>;

// A coordinate is divided by the scale, rounded with halves away from zero and clamped to the
// 32-bit range. At scale 0.75, x = 100 gives 133.33, so 133, y = 50 gives 66.67, so 67, and x = -5
// gives -6.67, so -7. A string or null counts as 0.
TEST(DesktopActions, ImageCoordinatesAreScaledRoundedAndSaturated) {
  struct Case {
    double scale;
    Json x;
    std::string label;
  };
  const std::vector<Case> cases = {
      {0.75, 100, "move (133,67)"},        {0.75, -5, "move (-7,67)"},
      {0.75, 100.5, "move (134,67)"},      {0.75, "100", "move (0,67)"},
      {1.0, 0.5, "move (1,50)"},           {1.0, -0.5, "move (-1,50)"},
      {1.0, 1e12, "move (2147483647,50)"}, {1.0, -1e12, "move (-2147483648,50)"},
      {1.0, nullptr, "move (0,50)"},       {0.5, 10, "move (20,100)"},
  };
  for (const Case& c : cases) {
    Json reply{{"action", "move"}, {"x", c.x}, {"y", 50}};
    EXPECT_EQ(describe_desktop_action(reply, c.scale), c.label) << c.x << " at " << c.scale;
  }
  // Missing keys count as 0 in the label.
  EXPECT_EQ(describe_desktop_action(Json{{"action", "double_click"}}, 0.5), "double_click (0,0)");
  EXPECT_EQ(describe_desktop_action(Json{{"action", "double_click"}, {"x", 10}, {"y", 20}}, 0.5),
            "double_click (20,40)");

  // The pointer goes to the monitor's pixel, offset by the monitor's place on the screen.
  FakePlatform platform;
  // The area holds the scale, the monitor's left and top, then its width and height. The click
  // lands at 1280 + 133 = 1413 and 100 + 67 = 167, while the result text keeps the coordinates
  // relative to the monitor.
  const ScreenArea area{0.75, 1280, 100, 1920, 1080};
  EXPECT_EQ(run_desktop_action(platform, Json{{"action", "click"}, {"x", 100}, {"y", 50}}, area).value_or(""),
            "clicked (133,67)");
  EXPECT_EQ(platform.calls(), (Strings{"move_mouse 1413 167", "click_mouse left"}));
}

// Runs every reply through both functions at scale 1, so coordinates pass unchanged. Action names
// must match exactly: a capital letter or a leading space makes them unknown. A missing or
// non-string action is labelled "?" but reported as an empty name.
TEST(DesktopActions, EveryActionItsLabelResultAndInput) {
  struct Case {
    Json reply;
    std::string label;
    std::string outcome;  // the result text, or "error: " and the message
    // A call is recorded even when it fails, as with the empty key combo and the app that cannot
    // be launched. An empty list therefore proves that the action was refused before it reached
    // the platform.
    Strings calls;
  };
  // Typed text is counted in characters, not bytes: the sample has 6 bytes and 5 characters.
  // Scroll amounts must be JSON integers, so 2.5 and even 3.0 count as 0, as does an unsigned
  // value too large for a signed 64-bit integer. The wheel gets the low 32 bits, which turns
  // 4294967297 (2^32 + 1) into 1 while the label keeps the full number. The limit of 1000 applies
  // in both directions.
  const std::vector<Case> cases = {
      {{{"action", "click"}, {"x", 10}, {"y", 20}},
       "click (10,20)",
       "clicked (10,20)",
       {"move_mouse 10 20", "click_mouse left"}},
      {{{"action", "double_click"}, {"x", 10}, {"y", 20}},
       "double_click (10,20)",
       "double-clicked (10,20)",
       {"move_mouse 10 20", "click_mouse left double"}},
      {{{"action", "right_click"}, {"x", 10}, {"y", 20}},
       "right_click (10,20)",
       "right-clicked (10,20)",
       {"move_mouse 10 20", "click_mouse right"}},
      {{{"action", "move"}, {"x", 10}, {"y", 20}}, "move (10,20)", "moved to (10,20)", {"move_mouse 10 20"}},
      {{{"action", "type"}, {"text", "h\xC3\xA9llo"}},
       "type \"h\xC3\xA9llo\"",
       "typed 5 chars",
       {"type_text h\xC3\xA9llo"}},
      {{{"action", "key"}, {"keys", "ctrl+shift+t"}},
       "key ctrl+shift+t",
       "pressed ctrl+shift+t",
       {"press_key_combo ctrl+shift+t"}},
      {{{"action", "key"}}, "key ", "error: empty key combo", {"press_key_combo "}},
      {{{"action", "scroll"}, {"amount", 3}}, "scroll 3", "scrolled 3", {"scroll_wheel 3"}},
      {{{"action", "scroll"}, {"amount", -2}}, "scroll -2", "scrolled -2", {"scroll_wheel -2"}},
      {{{"action", "scroll"}, {"amount", 2.5}}, "scroll 0", "scrolled 0", {"scroll_wheel 0"}},
      {{{"action", "scroll"}, {"amount", 3.0}}, "scroll 0", "scrolled 0", {"scroll_wheel 0"}},
      {{{"action", "scroll"}, {"amount", 4294967297}}, "scroll 4294967297", "scrolled 1", {"scroll_wheel 1"}},
      // The wheel turns at most 1000 notches, and the result says so.
      {{{"action", "scroll"}, {"amount", 3000}},
       "scroll 3000",
       "scrolled 1000 (3000 asked; one scroll turns at most 1000 notches)",
       {"scroll_wheel 1000"}},
      {{{"action", "scroll"}, {"amount", -1001}},
       "scroll -1001",
       "scrolled -1000 (-1001 asked; one scroll turns at most 1000 notches)",
       {"scroll_wheel -1000"}},
      {{{"action", "scroll"}, {"amount", 18446744073709551615u}},
       "scroll 0",
       "scrolled 0",
       {"scroll_wheel 0"}},
      {{{"action", "open_app"}, {"app", "gedit"}}, "open gedit", "launched gedit", {"start_process gedit"}},
      {{{"action", "open_app"}, {"app", "nothing-here"}},
       "open nothing-here",
       "error: could not launch 'nothing-here'",
       {"start_process nothing-here"}},
      {{{"action", "wait"}}, "wait", "waited", {}},
      {{{"action", "Click"}, {"x", 1}, {"y", 1}}, "Click", "error: unknown action 'Click'", {}},
      {{{"action", " click"}}, " click", "error: unknown action ' click'", {}},
      {{{"action", ""}}, "", "error: unknown action ''", {}},
      {{{"thought", "no action"}}, "?", "error: unknown action ''", {}},
      {{{"action", 5}}, "?", "error: unknown action ''", {}},
      // Nothing is clicked on a guess: a point that is missing or off the monitor touches nothing.
      {{{"action", "click"}, {"y", 20}}, "click (0,20)", "error: click needs the numbers 'x' and 'y'", {}},
      {{{"action", "move"}, {"x", "10"}, {"y", 20}},
       "move (0,20)",
       "error: move needs the numbers 'x' and 'y'",
       {}},
      {{{"action", "click"}, {"x", -5}, {"y", 20}},
       "click (-5,20)",
       "error: (-5,20) is outside the screen (800x600)",
       {}},
      {{{"action", "right_click"}, {"x", 10}, {"y", 600}},
       "right_click (10,600)",
       "error: (10,600) is outside the screen (800x600)",
       {}},
  };
  for (const Case& c : cases) {
    // A new platform for each case keeps the recorded calls of one reply out of the next
    // comparison.
    FakePlatform platform;
    platform.fail_launch("nothing-here");
    EXPECT_EQ(describe_desktop_action(c.reply, 1.0), c.label) << c.reply;
    // The area is 800x600, with coordinates counted from 0, so y = 600 is already one row below
    // the screen and is refused.
    const auto outcome = run_desktop_action(platform, c.reply, ScreenArea{1.0, 0, 0, 800, 600});
    EXPECT_EQ(outcome ? *outcome : "error: " + outcome.error().message(), c.outcome) << c.reply;
    EXPECT_EQ(platform.calls(), c.calls) << c.reply;
  }
}

TEST(DesktopActions, ThePointIsCheckedAgainstTheScreenAsItIsNow) {
  // The screenshot showed 1920x1080; the monitor is 1280x800 now, 100 pixels further right.
  const ScreenArea shot{1.0, 0, 0, 1920, 1080};
  FakePlatform platform;
  platform.set_screen_rect(ScreenRect{100, 0, 1280, 800});
  // The point lies inside the 1920x1080 of the screenshot but outside 1280x800, so it is refused
  // and no call is made.
  const auto outside = run_desktop_action(platform, Json{{"action", "move"}, {"x", 1500}, {"y", 900}}, shot);
  EXPECT_EQ(outside.error().message(), "(1500,900) is outside the screen (1280x800)");
  EXPECT_TRUE(platform.calls().empty());
  EXPECT_EQ(run_desktop_action(platform, Json{{"action", "click"}, {"x", 10}, {"y", 20}}, shot).value_or(""),
            "clicked (10,20)");
  // The current left edge of 100 is added: 100 + 10 = 110. The old area would have given 10.
  EXPECT_EQ(platform.calls(), (Strings{"move_mouse 110 20", "click_mouse left"}));
}

TEST(DesktopActions, ATypedTextSaysHowMuchWasTypedBeforeAStopOrAFailure) {
  FakePlatform platform;
  const Json reply{{"action", "type"}, {"text", "h\xC3\xA9llo"}};
  // The optional last argument is asked whether to stop. Here it says yes from the start, so no
  // character is typed, yet the outcome is a success text with the count, not an error.
  EXPECT_EQ(run_desktop_action(platform, reply, ScreenArea{}, [] { return true; }).value_or(""),
            "typed 0 of 5 chars, then stopped");
  EXPECT_EQ(run_desktop_action(platform, reply, ScreenArea{}, [] { return false; }).value_or(""),
            "typed 5 chars");
  platform.fail("type_text",
                Error("type_text failed: cannot type (U+0007): no key types this control character "
                      "(nothing was typed)"));
  // The platform's message is passed on unchanged, including its note on how much was typed.
  EXPECT_EQ(
      run_desktop_action(platform, reply, ScreenArea{}).error().message(),
      "type_text failed: cannot type (U+0007): no key types this control character (nothing was typed)");
}

// A click is a move followed by a button press. If the move fails, the pointer is still at its old
// place and a press would hit whatever is there, so the action ends with the move's error.
TEST(DesktopActions, AFailedMoveMeansNoClick) {
  FakePlatform platform;
  platform.fail("move_mouse", Error("move_mouse failed"));
  const auto outcome = run_desktop_action(platform, Json{{"action", "click"}, {"x", 1}, {"y", 2}},
                                          ScreenArea{1.0, 0, 0, 10, 10});
  EXPECT_EQ(outcome.error().message(), "move_mouse failed");
  // The failed move is in the record, but no click_mouse follows it.
  EXPECT_EQ(platform.calls(), (Strings{"move_mouse 1 2"}));
}

TEST(DesktopActions, ThePromptNamesTheImageSizeAndTheVocabulary) {
  const std::string prompt = desktop_system_prompt(1920, 1080);
  // The literal is split after \x97 because a hex escape takes in all hex digits that follow, and
  // would swallow the 1080.
  EXPECT_NE(prompt.find("The image is exactly 1920\xC3\x97"
                        "1080 pixels."),
            std::string::npos);
  // A name in braces left in the text would mean that a value was not filled in.
  for (const char* placeholder : {"{os}", "{width}", "{height}"})
    EXPECT_EQ(prompt.find(placeholder), std::string::npos) << placeholder;
  EXPECT_NE(prompt.find("kivo Desktop Control"), std::string::npos);
  // The operating system is named as the platform reports it, as in the agent's own prompt.
  EXPECT_NE(prompt.find("an agent that operates the user's linux computer"), std::string::npos);
  // "ask" and "done" belong to the vocabulary although they cause no input: they end the
  // sub-agent's run with a message.
  for (const char* action : {"\"click\"", "\"double_click\"", "\"right_click\"", "\"move\"", "\"type\"",
                             "\"key\"", "\"scroll\"", "\"open_app\"", "\"wait\"", "\"ask\"", "\"done\""})
    EXPECT_NE(prompt.find(action), std::string::npos) << action;
  // Lines end in CR LF, the last one too; no bare line feed.
  std::size_t breaks = 0;
  // Each line feed must have a carriage return just before it. The test for i > 0 keeps the
  // look-back inside the string.
  for (std::size_t i = 0; i < prompt.size(); ++i) {
    if (prompt[i] != '\n') continue;
    ++breaks;
    EXPECT_TRUE(i > 0 && prompt[i - 1] == '\r') << i;
  }
  // Adding or removing a line of the prompt changes this count, so both have to be edited
  // together.
  EXPECT_EQ(breaks, 34u);
  EXPECT_EQ(prompt.substr(prompt.size() - 2), "\r\n");
}

}  // namespace
}  // namespace kivo::testing
