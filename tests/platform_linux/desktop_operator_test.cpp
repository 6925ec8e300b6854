// An agent run that hands a subtask to the screen-control sub-agent, on a real GTK3 window under Xvfb with
// openbox: the scripted vision model sees the real (downscaled) screen, clicks the window's entry at image
// coordinates and types into it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "agent/agent_state.h"
#include "agent/confirmations.h"
#include "agent/runs.h"
#include "app/hand_offs.h"
#include "desktop/image_resize.h"
#include "desktop/screen_operator.h"
#include "platform/linux/x11_input.h"
#include "platform/linux/x11_platform.h"
#include "support/backend_rig.h"
#include "support/desktop_session.h"
#include "support/eventually.h"
#include "support/png_decode.h"
#include "util/base64.h"
#include "util/utf8.h"

namespace kivo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kChatPath = "/v1/chat/completions";
constexpr auto kVisionPath = "/v1/vision/chat/completions";

// The share of bytes that differ by more than a little between two pictures of one size.
double differing(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::size_t off = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    off += std::abs(int(a[i]) - int(b[i])) > 8;
  return static_cast<double>(off) / static_cast<double>(a.size());
}

TEST(DesktopOperatorOnX11, AnAgentRunClicksTheEntryAndTypesIntoIt) {
  auto session = DesktopSession::start("1280x800x24");
  ASSERT_TRUE(session) << session.error().chain();
  TextWindow::Options options;
  options.geometry = "500x300+200+150";
  options.form = true;
  auto started =
      TextWindow::start(std::filesystem::path(KIVO_SOURCE_DIR) / "tests/scripts/text_window.py", options);
  ASSERT_TRUE(started) << started.error().chain();
  TextWindow& window = **started;
  const json entry = window.ready()["entry"];
  const int entry_x = entry[0].get<int>() + entry[2].get<int>() / 2;
  const int entry_y = entry[1].get<int>() + entry[3].get<int>() / 2;

  BackendRig rig;
  rig.sign_in();
  auto state = rig.app.manage(std::make_shared<AgentState>());
  state->timings.run_linger = 50ms;
  rig.app.manage<Platform>(make_x11_platform());
  rig.app.manage<DesktopOperator>(std::make_shared<ScreenOperator>(100ms));
  register_hand_offs(rig.app);
  std::string run_id = "7d1c0f6e-2f55-4c61-9a3e-2b7b1d0e5a10";
  rig.shell.set_event_observer([&](const RecordedEvent& event) {
    if (event.name == "agent:event" && event.payload["event"]["type"] == "confirm_request")
      agent_confirm(*state, run_id, event.payload["event"]["id"].get<std::string>(), true);
  });

  // The agent's model hands the subtask over, then answers; the vision model sees the screen at half size.
  const std::string typed = "h\xC3\xA9llo w\xC3\xB6rld";
  const Json call{
      {"id", "call-1"},
      {"type", "function"},
      {"function", {{"name", "control_desktop"}, {"arguments", Json{{"subtask", "Fill the entry"}}.dump()}}}};
  rig.backend.push_chat(ModelReply::message(
      Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}}));
  rig.backend.push_chat(ModelReply::text("The entry holds the text."));
  const auto vision = [&](const Json& reply) {
    rig.backend.push_reply(ModelEndpoint::vision, ModelReply::text(reply.dump()));
  };
  vision(
      {{"thought", "The entry is empty."}, {"action", "click"}, {"x", entry_x / 2.0}, {"y", entry_y / 2.0}});
  vision({{"action", "type"}, {"text", typed}});
  vision({{"action", "done"}, {"message", "Typed it."}});

  AppConfig config = rig.settings->get();
  config.desktop.max_image_edge = 640;
  const auto before = X11Platform().capture_screen();
  ASSERT_TRUE(before);
  start_run(rig.app, config, run_id, "Fill the entry", next_run_seq(),
            {Json{{"role", "system"}, {"content", "You are kivo."}},
             Json{{"role", "user"}, {"content", "Fill the entry"}}});

  ASSERT_TRUE(rig.shell.wait_for_events(
      [&](const std::vector<RecordedEvent>& events) {
        for (const auto& event : events)
          if (event.name == "agent:event" && event.payload["event"]["type"] == "done") return true;
        return false;
      },
      60s));
  rig.shell.set_event_observer({});

  // The entry holds the text, the button was never pressed.
  const auto got = window.request({{"cmd", "get"}});
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["entry"], typed);
  EXPECT_EQ((*got)["pressed"], 0);

  // The whole desktop event stream, from the consent to the tool's result.
  std::vector<std::string> types;
  std::vector<OrderedJson> desktop;
  for (const auto& event : rig.shell.events_named("agent:event")) {
    const std::string type = event.payload["event"]["type"];
    types.push_back(type);
    if (type.rfind("desktop_", 0) == 0) desktop.push_back(event.payload["event"]);
  }
  EXPECT_EQ(types,
            (std::vector<std::string>{"tool_start", "confirm_request", "confirm_resolved", "desktop_frame",
                                      "desktop_thought", "desktop_action", "desktop_action_result",
                                      "desktop_frame", "desktop_action", "desktop_action_result",
                                      "desktop_frame", "tool_result", "assistant_text", "done"}));
  ASSERT_EQ(desktop.size(), 8u);
  const std::string label = "click (" + std::to_string(entry_x) + "," + std::to_string(entry_y) + ")";
  EXPECT_EQ(desktop[2]["detail"], label);
  EXPECT_EQ(desktop[3]["summary"],
            "clicked (" + std::to_string(entry_x) + "," + std::to_string(entry_y) + ")");
  EXPECT_EQ(desktop[3]["ok"], true);
  EXPECT_EQ(desktop[5]["detail"], "type \"" + typed + "\"");
  EXPECT_EQ(desktop[6]["summary"], "typed 11 chars");
  const auto chat = rig.backend.requests_to("POST", kChatPath);
  ASSERT_EQ(chat.size(), 2u);
  const Json tool_message = chat[1].json()["messages"].back();
  EXPECT_EQ(tool_message["content"], R"({"result":"Typed it."})");

  // What the model received was the real screen, shrunk to 640x400.
  const auto requests = rig.backend.requests_to("POST", kVisionPath);
  ASSERT_EQ(requests.size(), 3u);
  const std::string url = requests[0].json()["messages"][1]["content"][1]["image_url"]["url"];
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(url.rfind(prefix, 0), 0u);
  const CapturedImage seen = decode_png(base64_decode(url.substr(prefix.size())).value_or(""));
  ASSERT_EQ(seen.width, 640u);
  ASSERT_EQ(seen.height, 400u);
  EXPECT_EQ(desktop[0]["image"], url.substr(prefix.size()));
  const auto expected = resize_rgba(before->rgba.data(), before->width, before->height, 640, 400);
  EXPECT_LT(differing(seen.rgba, expected), 0.01);
  // The last screenshot shows the typed text: it differs from the first around the entry.
  const CapturedImage last = decode_png(base64_decode(desktop[7]["image"].get<std::string>()).value_or(""));
  EXPECT_GT(differing(last.rgba, seen.rgba), 0.0);
  // The run has ended and its conversation is stored before the rig goes: the store uses the app.
  EXPECT_TRUE(
      eventually([&] { return state->runs.lock()->empty() && state->pending_stores.lock()->empty(); }, 20s));
}

// A stop while a long text is typed ends the typing between two of its pieces: what was typed arrived,
// nothing after it, and the result says how much.
TEST(DesktopOperatorOnX11, AStopDuringALongTextEndsItBetweenTwoPieces) {
  auto session = DesktopSession::start("1280x800x24");
  ASSERT_TRUE(session) << session.error().chain();
  auto started = TextWindow::start(std::filesystem::path(KIVO_SOURCE_DIR) / "tests/scripts/text_window.py");
  ASSERT_TRUE(started) << started.error().chain();
  TextWindow& window = **started;

  BackendRig rig;
  rig.sign_in();
  auto state = rig.app.manage(std::make_shared<AgentState>());
  state->timings.run_linger = 50ms;
  rig.app.manage<Platform>(make_x11_platform());
  rig.app.manage<DesktopOperator>(std::make_shared<ScreenOperator>(100ms));
  register_hand_offs(rig.app);
  const std::string run_id = "0b5f3c1e-8a47-4d2b-9c6e-1f2a3b4c5d6e";
  rig.shell.set_event_observer([&](const RecordedEvent& event) {
    if (event.name == "agent:event" && event.payload["event"]["type"] == "confirm_request")
      agent_confirm(*state, run_id, event.payload["event"]["id"].get<std::string>(), true);
  });

  std::string text;
  for (int i = 0; i < 3000; ++i)
    utf8_append(text, static_cast<char32_t>(0x4E00 + 37 * (i * 7 % 90)));
  const Json call{
      {"id", "call-1"},
      {"type", "function"},
      {"function", {{"name", "control_desktop"}, {"arguments", Json{{"subtask", "Write the text"}}.dump()}}}};
  rig.backend.push_chat(ModelReply::message(
      Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}}));
  rig.backend.push_reply(ModelEndpoint::vision,
                         ModelReply::text(Json{{"action", "type"}, {"text", text}}.dump()));

  // The user stops the run once the window shows the first characters.
  std::atomic<bool> stopped{false};
  std::thread user([&] {
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline && window.text().empty())
      std::this_thread::sleep_for(5ms);
    agent_cancel(*state, run_id);
    stopped = true;
  });
  start_run(rig.app, rig.settings->get(), run_id, "Write the text", next_run_seq(),
            {Json{{"role", "system"}, {"content", "You are kivo."}},
             Json{{"role", "user"}, {"content", "Write the text"}}});
  const bool ended = rig.shell.wait_for_events(
      [&](const std::vector<RecordedEvent>& events) {
        for (const auto& event : events)
          if (event.name == "agent:event" && event.payload["event"]["type"] == "tool_result") return true;
        return false;
      },
      60s);
  user.join();
  rig.shell.set_event_observer({});
  ASSERT_TRUE(ended);
  ASSERT_TRUE(stopped);

  std::optional<OrderedJson> result;
  for (const auto& event : rig.shell.events_named("agent:event"))
    if (event.payload["event"]["type"] == "desktop_action_result") result = event.payload["event"];
  ASSERT_TRUE(result);
  const std::string summary = (*result)["summary"];
  std::size_t typed = 0;
  ASSERT_EQ(std::sscanf(summary.c_str(), "typed %zu of 3000 chars, then stopped", &typed), 1) << summary;
  EXPECT_GT(typed, 0u);
  EXPECT_LT(typed, 3000u);
  EXPECT_EQ(typed % x11::kTypingPiece, 0u) << summary;
  const std::string expected(utf8_first_chars(text, typed));
  EXPECT_TRUE(eventually([&] { return window.text() == expected; }, 20s)) << utf8_scalar_count(window.text());
  // No second screenshot: the stop ended the operator.
  EXPECT_EQ(rig.backend.requests_to("POST", kVisionPath).size(), 1u);
  // The run has ended and its conversation is stored before the rig goes: the store uses the app.
  EXPECT_TRUE(
      eventually([&] { return state->runs.lock()->empty() && state->pending_stores.lock()->empty(); }, 20s));
}

}  // namespace
}  // namespace kivo::testing
