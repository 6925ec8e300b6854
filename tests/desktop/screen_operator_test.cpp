// The screen-control sub-agent against the fake backend's scripted vision model and the recording platform.
#include "desktop/screen_operator.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "agent/agent_state.h"
#include "agent/confirmations.h"
#include "desktop/screenshot.h"
#include "support/async.h"
#include "support/backend_rig.h"
#include "support/fake_platform.h"
#include "support/png_decode.h"
#include "util/base64.h"

namespace kivo::testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

constexpr auto kVisionPath = "/v1/vision/chat/completions";
const std::string kNoConsent =
    "The user did not grant screen control for this step. Do not retry it — ask them or try a non-GUI "
    "approach.";

// The model answers in plain text that should contain a JSON object, so the scripted object is
// sent as its dump and the operator has to parse it back.
ModelReply vision(const Json& reply) {
  return ModelReply::text(reply.dump());
}

// Runs the whole loop of the operator: the consent question, then for each step a screenshot, a
// vision request, the parsed reply and the action on the platform. The backend answers from a
// queue, the platform records its calls, and the shell records the events, so a test can check all
// three sides of one run.
class ScreenOperatorTest : public ::testing::Test {
 protected:
  ScreenOperatorTest() {
    rig.sign_in();
    // Registered under the interface type, so the operator finds the fake where it looks for the
    // real platform.
    rig.app.manage<Platform>(platform);
    // The platform hands out the pushed screens in order and repeats the last one once the others
    // are used up. With this single screen, a test sees a display that does not change.
    platform->push_screen(solid_image(400, 200, 10, 20, 30));
    // Every question the run asks is answered at once, by `consent` for the first and `approve` after it.
    rig.shell.set_event_observer([this](const RecordedEvent& event) {
      // The observer sees other events as well, so anything but a question is passed over.
      if (event.name != "agent:event" || event.payload["event"]["type"] != "confirm_request") return;
      const std::string id = event.payload["event"]["id"];
      // The counter goes up with each question, so a test can both count them and, by setting it
      // back to 0, make the next one count as the consent again.
      const bool first = questions++ == 0;
      agent_confirm(*state, "run-1", id, first ? consent : approve);
    });
  }

  ~ScreenOperatorTest() override {
    // The observer captures this fixture, so it is removed before anything it uses is taken down.
    rig.shell.set_event_observer({});
    rig.runtime.stop();
    // Waits up to 3000 times 10 ms, that is 30 seconds, for running HTTP transfers to end before
    // the members are destroyed.
    for (int i = 0; i < 3000 && http_transfers_running() > 0; ++i)
      std::this_thread::sleep_for(10ms);
  }

  // Queues one reply per expected vision request, in order. A test may call it several times, or
  // push raw replies in between.
  void script(const std::vector<Json>& replies) {
    for (const Json& reply : replies)
      rig.backend.push_reply(ModelEndpoint::vision, vision(reply));
  }

  // The call's success text, or "error: " and its failure.
  std::string operate(const std::string& subtask, DesktopConfig config = {}) {
    ScreenOperator desktop(1ms);
    // The run id ties the call to the registered run and its questions. The call id "call-7" comes
    // back as the "id" of the desktop events.
    const auto outcome =
        run_task(rig.runtime, desktop.desktop_operator(rig.app, config, run, "run-1", "call-7", subtask));
    return outcome ? *outcome : "error: " + outcome.error().message();
  }

  // The "event" objects of every agent event of the run other than the questions, in order.
  std::vector<OrderedJson> desktop_events() const {
    // OrderedJson keeps the keys in the order in which they were written, which lets the tests
    // compare whole dumps.
    std::vector<OrderedJson> found;
    for (const auto& event : rig.shell.events_named("agent:event")) {
      const std::string type = event.payload["event"]["type"];
      // rfind with position 0 tests for the prefix alone, so confirm_request and confirm_resolved
      // are left out.
      if (type.rfind("desktop_", 0) == 0) found.push_back(event.payload["event"]);
    }
    return found;
  }

  Strings event_types() const {
    Strings types;
    for (const auto& event : desktop_events())
      types.push_back(event["type"]);
    return types;
  }

  // The user texts of the vision requests, in order.
  Strings user_texts() const {
    Strings texts;
    // Message 0 is the system prompt and message 1 the user's. The content of the latter holds the
    // text first and the screenshot second.
    for (const auto& request : rig.backend.requests_to("POST", kVisionPath))
      texts.push_back(request.json()["messages"][1]["content"][0]["text"]);
    return texts;
  }

  // The order of the members matters: the state is managed by the app inside the rig, and the run
  // below is entered into that state.
  BackendRig rig;
  std::shared_ptr<AgentState> state = rig.app.manage(std::make_shared<AgentState>());
  std::shared_ptr<AgentRun> run = [this] {
    auto r = std::make_shared<AgentRun>("run-1", "Title", 0);
    // agent_confirm and agent_cancel are given only the state and the run id, so the run must be
    // in this map for them to reach it.
    state->runs.lock()->insert_or_assign("run-1", r);
    return r;
  }();
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
  // The answer to the first question, which asks for control of the screen; approve is the answer
  // to later ones about single actions.
  bool consent = true;
  bool approve = true;
  int questions = 0;
};

TEST_F(ScreenOperatorTest, StepsFromScreenshotToActionUntilDone) {
  platform->push_screen(solid_image(400, 200, 10, 20, 30));
  platform->push_screen(solid_image(400, 200, 200, 20, 30));  // the screen changes after the first action
  // The image is 300 wide for a screen of 400, so the model's (150,50) becomes 150 / 0.75 = 200
  // and 50 / 0.75 = 66.67, rounded to 67.
  script({{{"thought", "The field is at the top."}, {"action", "click"}, {"x", 150}, {"y", 50}},
          {{"action", "type"}, {"text", "h\xC3\xA9llo"}},
          {{"thought", ""}, {"action", "done"}, {"message", "Typed it."}}});
  DesktopConfig config;
  config.max_image_edge = 300;  // scale 0.75
  EXPECT_EQ(operate("Type hello", config), "Typed it.");

  // Every step starts with a new screenshot, the last one too, although "done" then causes no
  // input.
  EXPECT_EQ(platform->calls(), (Strings{"capture_screen", "move_mouse 200 67", "click_mouse left",
                                        "capture_screen", "type_text h\xC3\xA9llo", "capture_screen"}));
  const auto events = desktop_events();
  // A missing or empty thought gives no desktop_thought event, and "done" announces no action.
  // That is why step 1 has no thought and step 2 consists of a frame alone.
  ASSERT_EQ(event_types(),
            (Strings{"desktop_frame", "desktop_thought", "desktop_action", "desktop_action_result",
                     "desktop_frame", "desktop_action", "desktop_action_result", "desktop_frame"}));
  EXPECT_EQ(events[0]["id"], "call-7");
  EXPECT_EQ(events[0]["step"], 0);
  EXPECT_EQ(events[0]["width"], 300);
  EXPECT_EQ(events[0]["height"], 150);
  // The frame event carries the shrunk picture itself, so its decoded width must match the width
  // the event states.
  const CapturedImage sent = decode_png(base64_decode(events[0]["image"].get<std::string>()).value_or(""));
  EXPECT_EQ(sent.width, 300u);
  EXPECT_EQ(events[1].dump(),
            R"({"type":"desktop_thought","id":"call-7","step":0,"text":"The field is at the top."})");
  // The number in the id is not fixed in advance. It is read from the first action and then
  // expected to be one higher for the second.
  const std::string first_id = events[2]["action_id"];
  EXPECT_EQ(first_id.rfind("act-", 0), 0u);
  // The raw string needs the delimiter x because the detail contains a closing bracket followed by
  // a quote, which would end a plain raw string.
  EXPECT_EQ(events[2].dump(), R"x({"type":"desktop_action","id":"call-7","action_id":")x" + first_id +
                                  R"x(","kind":"click","detail":"click (200,67)"})x");
  EXPECT_EQ(events[3].dump(), R"x({"type":"desktop_action_result","id":"call-7","action_id":")x" + first_id +
                                  R"x(","ok":true,"summary":"clicked (200,67)"})x");
  EXPECT_EQ(events[5]["action_id"], "act-" + std::to_string(std::stoull(first_id.substr(4)) + 1));
  EXPECT_EQ(events[6]["summary"], "typed 5 chars");
  EXPECT_EQ(events[7]["step"], 2);

  // Every request holds the system prompt for the sent size and one user message with the current screen;
  // the history reaches the model only through the step log.
  const auto requests = rig.backend.requests_to("POST", kVisionPath);
  ASSERT_EQ(requests.size(), 3u);
  const Json body = requests[0].json();
  EXPECT_EQ(body["temperature"], 0.2);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("exactly 300\xC3\x97"
                                                                   "150 pixels"),
            std::string::npos);
  // The model gets the same picture as the frame event, as a data URL.
  EXPECT_EQ(body["messages"][1]["content"][1]["image_url"]["url"],
            "data:image/png;base64," + events[0]["image"].get<std::string>());
  // A finished step leaves a line with its number, label and result. The first request has no such
  // line and gets a sentence of its own instead.
  EXPECT_EQ(
      user_texts(),
      (Strings{"Task: Type hello\n\nThis is the first step. Here is the current screen.",
               "Task: Type hello\n\nSteps so far:\nstep 0: click (200,67) -> clicked (200,67)\n\nHere is the "
               "current screen. Decide the next action.",
               "Task: Type hello\n\nSteps so far:\nstep 0: click (200,67) -> clicked (200,67)\nstep 1: type "
               "\"h\xC3\xA9llo\" -> typed 5 chars\n\nHere is the current screen. Decide the next action."}));

  // The consent came first, with the subtask; the run showed each step.
  const auto asked = rig.shell.events_named("agent:event");
  EXPECT_EQ(asked[0].payload["event"]["description"],
            "Allow kivo to control the mouse and keyboard to: Type hello");
  // Steps count from 0, so the third and last one is step 2.
  EXPECT_EQ(*run->step.lock(), std::optional<std::uint32_t>(2));
}

TEST_F(ScreenOperatorTest, TheFourthIdenticalActionOnAnUnchangedScreenEndsTheCall) {
  const Json click{{"action", "click"}, {"x", 10}, {"y", 10}};
  // The clicks at steps 0, 1 and 3 are carried out as attempts one to three. The wait at step 2
  // leaves the count as it is, and the click at step 4 would be the fourth, which ends the call.
  script({click, click, Json{{"action", "wait"}}, click, click});
  EXPECT_EQ(operate("Press it"),
            "No progress: 'click (10,10)' was attempted 4 times in a row with no visible change on screen. "
            "Aborting this subtask — the target may not react to this input, or it may not be where the "
            "coordinates point. Try a different approach (keyboard shortcuts, another target) or report the "
            "blocker to the user.");
  // The fourth click was neither announced nor run; the wait was announced and neither counted nor reset.
  Strings kinds;
  for (const auto& event : desktop_events())
    if (event["type"] == "desktop_action") kinds.push_back(event["kind"]);
  EXPECT_EQ(kinds, (Strings{"click", "click", "wait", "click"}));
  std::size_t clicks = 0;
  // Each comparison adds 1 when true and 0 when false.
  for (const auto& call : platform->calls())
    clicks += call == "click_mouse left";
  EXPECT_EQ(clicks, 3u);
  const Strings texts = user_texts();
  ASSERT_EQ(texts.size(), 5u);
  // The fourth request is sent at step 3 and lists steps 0 to 2. The warning stands under step 1,
  // ahead of the click it warns about, because it is logged before that click runs.
  EXPECT_NE(
      texts[3].find("step 1: WARNING — the screen did not change after the previous action; repeating "
                    "'click (10,10)' identically will not work. Choose different coordinates or a "
                    "different method.\nstep 1: click (10,10) -> clicked (10,10)\nstep 2: wait -> waited\n"),
      std::string::npos)
      << texts[3];
}

TEST_F(ScreenOperatorTest, AChangedScreenResetsTheRepeatCount) {
  const Json click{{"action", "click"}, {"x", 10}, {"y", 10}};
  // With the screen from the fixture this makes three equal pictures, then two of another colour,
  // the last of which also serves step 5.
  platform->push_screen(solid_image(400, 200, 10, 20, 30));
  platform->push_screen(solid_image(400, 200, 10, 20, 30));
  platform->push_screen(solid_image(400, 200, 90, 90, 90));
  platform->push_screen(solid_image(400, 200, 90, 90, 90));
  // The clicks at steps 0 to 2 see the first picture. At step 3 the screen has changed, so
  // counting starts afresh and the fourth click is carried out. "done" without a message gives the
  // standard text.
  script({click, click, click, click, click, Json{{"action", "done"}}});
  EXPECT_EQ(operate("Press it"), "Subtask complete.");
}

TEST_F(ScreenOperatorTest, EndingsBeforeAnyScreenshot) {
  DesktopConfig none;
  // With no steps allowed the loop never takes a screenshot, yet the consent is still asked, as
  // the count of one question shows.
  none.max_steps = 0;
  EXPECT_EQ(operate("x", none),
            "Reached the 0-step limit for this subtask without an explicit completion; report what was "
            "accomplished.");
  EXPECT_TRUE(platform->calls().empty());
  EXPECT_EQ(questions, 1);

  consent = false;
  // Makes the next question the first again, so it gets the refusal set above.
  questions = 0;
  EXPECT_EQ(operate(""), kNoConsent);
  EXPECT_EQ(rig.shell.events_named("agent:event").back().payload["event"]["type"], "confirm_resolved");
  // Events 0 and 1 are the question and the answer of the first call, so the second call's
  // question is at index 2. An empty subtask leaves the description ending after the colon.
  EXPECT_EQ(rig.shell.events_named("agent:event")[2].payload["event"]["description"],
            "Allow kivo to control the mouse and keyboard to: ");
  EXPECT_TRUE(platform->calls().empty());
  EXPECT_TRUE(desktop_events().empty());
}

TEST_F(ScreenOperatorTest, TheStepLimitBoundsTheScreenshots) {
  // One "wait" for each allowed step. Waiting uses up steps like any other action.
  for (int i = 0; i < 3; ++i)
    script({{{"action", "wait"}}});
  DesktopConfig config;
  config.max_steps = 3;
  EXPECT_EQ(operate("Wait", config),
            "Reached the 3-step limit for this subtask without an explicit completion; report what was "
            "accomplished.");
  EXPECT_EQ(platform->calls(), (Strings{"capture_screen", "capture_screen", "capture_screen"}));
}

TEST_F(ScreenOperatorTest, ACancelDuringAStepStopsBeforeTheAction) {
  script({{{"action", "click"}, {"x", 1}, {"y", 1}}});
  // The cancel arrives during the screenshot, when the step is already under way. The frame and
  // the action are still announced, but the check just before the input stops the click, so no
  // result event follows.
  platform->on_call([this](const std::string& call) {
    if (call == "capture_screen") agent_cancel(*state, "run-1");
  });
  EXPECT_EQ(operate("Click"), "Stopped by the user.");
  EXPECT_EQ(platform->calls(), (Strings{"capture_screen"}));
  EXPECT_EQ(event_types(), (Strings{"desktop_frame", "desktop_action"}));
}

TEST_F(ScreenOperatorTest, AQueuedMessageStopsTheNextStep) {
  script({{{"action", "wait"}}});
  // The message is queued from within a platform call, so it is not there yet when the operator
  // starts. The run ends with a success text that tells the calling agent what to do next.
  platform->on_call([this](const std::string&) { run->queued_messages.lock()->push_back("Actually, stop"); });
  EXPECT_EQ(
      operate("Wait"),
      "The user sent a new instruction, so I stopped this screen-control task to handle it. Do not resume "
      "it unless they ask — respond to their latest message using what you already have.");
}

TEST_F(ScreenOperatorTest, BadRepliesAreLoggedAndTheRunGoesOn) {
  // The consent stays granted, so the run begins and just the later question about "Save the file"
  // is refused.
  approve = false;
  // Step 0 gets prose without a JSON object. The six scripted replies below then serve steps 1 to
  // 6.
  rig.backend.push_reply(ModelEndpoint::vision, ModelReply::text("I think I should click the button."));
  script({{{"action", "Click"}, {"x", 5}, {"y", 5}},
          {{"action", "click"}, {"y", 5}},
          {{"action", "click"}, {"x", 999}, {"y", 5}},
          {{"action", "key"}, {"keys", "ctrl+s"}, {"confirm", "Save the file"}},
          {{"action", "key"}, {"keys", "ctrl+a"}, {"confirm", ""}},
          {{"action", "ask"}, {"message", 42}}});
  // The message of "ask" is a number rather than text, so the standard sentence takes its place.
  EXPECT_EQ(operate("Save"), "The vision model needs input and stopped: I need more information.");
  const Strings calls = platform->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "press_key_combo ctrl+a"), calls.end());
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "press_key_combo ctrl+s"), calls.end());
  // Neither the unknown "Click", nor the click without x, nor the one off the screen may lead to
  // any mouse button call.
  for (const std::string& call : calls)
    EXPECT_EQ(call.find("click"), std::string::npos) << call;
  const Strings texts = user_texts();
  ASSERT_EQ(texts.size(), 7u);
  // The seventh request, at step 6, shows the whole log: a bad reply, a failure or a refusal costs
  // one step and leaves one line, so the model can choose differently.
  EXPECT_EQ(texts[6],
            "Task: Save\n\nSteps so far:\n"
            "step 0: model reply could not be parsed (no JSON object in model reply)\n"
            "step 1: Click -> FAILED: unknown action 'Click'\n"
            "step 2: click (0,5) -> FAILED: click needs the numbers 'x' and 'y'\n"
            "step 3: click (999,5) -> FAILED: (999,5) is outside the screen (400x200)\n"
            "step 4: key ctrl+s — DENIED by user; do not retry\n"
            "step 5: key ctrl+a -> pressed ctrl+a\n"
            "\nHere is the current screen. Decide the next action.");
  // Only "ctrl+a" reached the keyboard; the refused action got its result.
  bool denied = false;
  // A refused action still gets a result event, with ok false, so whoever shows the steps is not
  // left with an action that never ends.
  for (const auto& event : desktop_events())
    denied |=
        event["type"] == "desktop_action_result" && event["summary"] == "denied by user" && !event["ok"];
  EXPECT_TRUE(denied);
  EXPECT_EQ(questions, 2);  // the consent and "Save the file"; an empty confirm asks nothing
}

TEST_F(ScreenOperatorTest, AFailedScreenshotOrModelRequestEndsTheCall) {
  // Only the outermost message reaches the model.
  platform->fail("capture_screen", Error("screen capture failed", Error("XGetImage failed")), 1);
  // The last argument of fail limits it to one call, so the runs below get their screenshots
  // again. The inner cause, "XGetImage failed", must not appear in the text.
  EXPECT_EQ(operate("Look"), "error: screen capture failed");

  rig.backend.push_reply(ModelEndpoint::vision, ModelReply::raw(200, "not json", "text/plain"));
  EXPECT_EQ(operate("Look"), "error: invalid JSON from backend");
  rig.backend.push_reply(ModelEndpoint::vision, ModelReply::raw(500, R"({"error":{"message":"boom"}})"));
  // Just the start of the message is compared; what follows the status code is left open.
  EXPECT_EQ(operate("Look").find("error: Backend error (500"), 0u);
  // A reply without choices is an empty text: no JSON object, logged, and the next step goes on.
  rig.backend.push_reply(ModelEndpoint::vision, ModelReply::raw(200, R"({"choices":[]})"));
  // An empty message counts as given and is returned as it is, unlike a missing one, which yields
  // "Subtask complete."
  script({{{"action", "done"}, {"message", ""}}});
  EXPECT_EQ(operate("Look"), "");
}

}  // namespace
}  // namespace kivo::testing
