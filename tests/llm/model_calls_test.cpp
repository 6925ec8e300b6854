/*
 * Runs the model calls against a scripted backend and checks both the requests they send and how
 * replies, errors and streams come back. A test queues its replies first, because the call is
 * answered from that queue, then drives the call to its end with run_task and compares the result
 * or the recorded request. Streamed tests go through stream(), which gathers the pieces given to
 * the callback and the final text or error. The last two tests need no backend: they check the
 * helpers that find JSON in a reply and take images out of messages.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/backend_messages.h"
#include "llm/model_calls.h"
#include "support/async.h"
#include "support/backend_rig.h"
#include "util/extract_json.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using testing::BackendRig;
using testing::ModelEndpoint;
using testing::ModelReply;
using testing::run_task;
using testing::split_at;
using testing::sse_body;
using testing::StreamScript;

const Json kMessages = Json::array({Json{{"role", "user"}, {"content", "hi"}}});

// GoogleTest builds a new fixture for each test, so the rig starts fresh. The default HTTP
// timeouts lie outside it, and a test that changes them must put them back.
class ModelCalls : public ::testing::Test {
 protected:
  void SetUp() override { rig.sign_in(); }

  // Streams one scripted reply; the pieces seen and the result (text or message).
  struct Streamed {
    std::vector<std::string> pieces;
    std::string text;
    std::string error;
  };
  Streamed stream(StreamScript script, std::string effort = "low") {
    rig.backend.push_chat(ModelReply::streamed(std::move(script)));
    Streamed out;
    auto result =
        run_task(rig.runtime, stream_chat_completion(rig.app, kMessages, effort,
                                                     [&](const std::string& p) { out.pieces.push_back(p); }));
    if (result) {
      out.text = *result;
    } else {
      out.error = result.error().message();
    }
    return out;
  }

  // Parses the latest POST to path. One must have been recorded, since back() on an empty list is
  // undefined.
  Json last_body(std::string_view path = "/v1/chat/completions") {
    return rig.backend.requests_to("POST", path).back().json();
  }

  BackendRig rig;
};

// Compares bodies as text, so a change of key order, spacing or number format fails even if the
// JSON means the same. Key order in the literals is free, as Json sorts: kMessages has role first,
// the body has content first.
TEST_F(ModelCalls, RequestBodiesAreSortedAndCompact) {
  rig.backend.push_chat(ModelReply::text("one"));
  rig.backend.push_chat(ModelReply::text("two"));
  rig.backend.push_chat(ModelReply::text("three"));
  rig.backend.push_reply(ModelEndpoint::vision, ModelReply::text("four"));
  // An empty effort leaves reasoning_effort out instead of sending an empty string.
  EXPECT_EQ(*run_task(rig.runtime, chat_completion(rig.app, kMessages, "")), "one");
  EXPECT_EQ(rig.backend.requests().back().body,
            R"({"messages":[{"content":"hi","role":"user"}],"temperature":0.3})");
  EXPECT_EQ(*run_task(rig.runtime, chat_completion(rig.app, kMessages, "low")), "two");
  EXPECT_EQ(rig.backend.requests().back().body,
            R"({"messages":[{"content":"hi","role":"user"}],"reasoning_effort":"low","temperature":0.3})");
  const Json tools = Json::array({Json{{"type", "function"}, {"function", {{"name", "read_file"}}}}});
  EXPECT_TRUE(run_task(rig.runtime, tool_chat_completion(rig.app, kMessages, tools, "medium")).ok());
  EXPECT_EQ(rig.backend.requests().back().body,
            R"({"messages":[{"content":"hi","role":"user"}],"reasoning_effort":"medium","temperature":0.3,)"
            R"("tools":[{"function":{"name":"read_file"},"type":"function"}]})");
  EXPECT_EQ(rig.backend.requests().back().content_type, "application/json");

  // The helper puts a text part before the image part and adds the data:image/png;base64, prefix
  // to bare base64. Vision calls take no effort and send temperature 0.2, not 0.3.
  const Json vision =
      Json::array({Json{{"role", "system"}, {"content", "look"}}, vision_user_message("what?", "iVBOR")});
  EXPECT_EQ(*run_task(rig.runtime, vision_completion(rig.app, vision)), "four");
  EXPECT_EQ(rig.backend.requests().back().body,
            R"({"messages":[{"content":"look","role":"system"},{"content":[{"text":"what?","type":"text"},)"
            R"({"image_url":{"url":"data:image/png;base64,iVBOR"},"type":"image_url"}],"role":"user"}],)"
            R"("temperature":0.2})");
  EXPECT_EQ(rig.backend.requests().back().path, "/v1/vision/chat/completions");
}

// Each body is sent with status 200, so its shape alone decides. Parsed JSON with no string at
// choices[0].message.content gives empty text and no failure, even for an error object. The last
// case holds a complete object with "ok", but the word after it fails the parse.
TEST_F(ModelCalls, PlainRepliesAndTheirOddShapes) {
  struct Case {
    std::string body;
    std::string text;   // chat_completion's text
    std::string error;  // or its message
  };
  const std::vector<Case> cases = {
      {R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[]}}]})", "", ""},
      {R"({"choices":[]})", "", ""},
      {R"({"error":{"message":"quota"}})", "", ""},
      {R"({"choices":[{"message":{"content":["x"]}}]})", "", ""},
      {"<html>bad gateway</html>", "", "invalid JSON from backend"},
      {R"({"choices":[{"message":{"content":"ok"}}]} trailing)", "", "invalid JSON from backend"},
  };
  for (const auto& c : cases) {
    rig.backend.push_chat(ModelReply::raw(200, c.body));
    auto result = run_task(rig.runtime, chat_completion(rig.app, kMessages, "low"));
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << c.body;
      EXPECT_EQ(*result, c.text) << c.body;
    } else {
      ASSERT_FALSE(result.ok()) << c.body;
      EXPECT_EQ(result.error().message(), c.error);
      EXPECT_NE(result.error().cause(), nullptr);
    }
  }
}

TEST_F(ModelCalls, ToolCallRepliesAreGivenWholeAndAMissingMessageIsAnError) {
  const Json message{
      {"role", "assistant"},
      {"content", nullptr},
      {"tool_calls",
       Json::array({Json{{"id", "call_1"},
                         {"type", "function"},
                         {"function", {{"name", "list_dir"}, {"arguments", "{\"path\":\"/\"}"}}}}})}};
  rig.backend.push_chat(ModelReply::message(message));
  auto reply = run_task(rig.runtime, tool_chat_completion(rig.app, kMessages, Json::array(), "medium"));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, message);

  // An error body that chat_completion reads as empty text is a failure here, since this call has
  // to return a message object. The body has a space after its colons and the expected text has
  // none: the error quotes the parsed JSON written out again.
  rig.backend.push_chat(ModelReply::raw(200, R"({"error": {"message": "model overloaded"}})"));
  reply = run_task(rig.runtime, tool_chat_completion(rig.app, kMessages, Json::array(), "medium"));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message(),
            R"(backend response has no message: {"error":{"message":"model overloaded"}})");
  rig.backend.push_chat(ModelReply::raw(200, R"({"choices":[{"message":"text"}]})"));
  reply = run_task(rig.runtime, tool_chat_completion(rig.app, kMessages, Json::array(), "medium"));
  EXPECT_EQ(reply.error().message(), R"(backend response has no message: {"choices":[{"message":"text"}]})");
}

TEST_F(ModelCalls, AStreamSplitInsideACharacterAndInsideDataArrivesWhole) {
  const std::string body = sse_body({"Grü", "ße 😀", " done"});
  // ü is two bytes, so +1 cuts between them; +2 halves the four bytes of the emoji. The search
  // from 10 passes the first event's prefix, and +3 cuts the second into "dat" and "a:". The
  // offsets are handed over in rising order.
  const std::size_t in_umlaut = body.find("\xC3\xBC") + 1;
  const std::size_t in_emoji = body.find("\xF0\x9F\x98\x80") + 2;
  const std::size_t in_data = body.find("data:", 10) + 3;
  StreamScript script;
  script.pieces = split_at(body, {in_umlaut, in_data, in_emoji});
  ASSERT_EQ(script.pieces.size(), 4u);
  const auto out = stream(script);
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.pieces, (std::vector<std::string>{"Grü", "ße 😀", " done"}));
  EXPECT_EQ(out.text, "Grüße 😀 done");
  const Json sent = last_body();
  EXPECT_EQ(sent["stream"], true);
  EXPECT_EQ(sent["reasoning_effort"], "low");
}

// An orderly close without [DONE] is a success. The event for "c" has no line feed after it, so it
// is not a complete line and is dropped: the text is "ab", not "abc".
TEST_F(ModelCalls, AStreamThatEndsWithoutTheMarkerGivesWhatArrived) {
  StreamScript script;
  script.pieces =
      split_at(sse_body({"a", "b"}, /*done=*/false) + "data: {\"choices\":[{\"delta\":{\"content\":\"c\"}}]}",
               {5, 40});
  const auto out = stream(script);
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.text, "ab");
}

TEST_F(ModelCalls, AResetMidStreamIsStreamInterruptedAfterThePiecesSoFar) {
  StreamScript script;
  // One event per network chunk: split after each blank line.
  const std::string body = sse_body({"one ", "two ", "three ", "four"});
  std::vector<std::size_t> offsets;
  for (std::size_t at = body.find("\n\n"); at != std::string::npos; at = body.find("\n\n", at + 2))
    offsets.push_back(at + 2);
  script.pieces = split_at(body, offsets);
  // With one event per chunk, a reset after three chunks leaves "one ", "two " and "three "
  // delivered. The caller keeps them although the result is an error.
  script.reset_after = 3;
  const auto out = stream(script);
  EXPECT_EQ(out.error, "stream interrupted");
  EXPECT_EQ(out.pieces, (std::vector<std::string>{"one ", "two ", "three "}));
}

TEST_F(ModelCalls, AStalledStreamEndsAfterTheIdleTime) {
  set_default_http_timeouts(HttpTimeouts{.connect = 2s, .idle = 300ms});
  StreamScript script;
  const std::string body = sse_body({"x", "y"});
  script.pieces = split_at(body, {body.find("\n\n") + 2});
  script.stall_after = 1;
  const auto out = stream(script);
  // Restored right after the call, so a fatal check added below cannot leave later tests with a
  // 300ms idle limit.
  set_default_http_timeouts({});
  rig.backend.release_stalls();
  EXPECT_EQ(out.error, "stream interrupted");
  EXPECT_EQ(out.pieces, std::vector<std::string>{"x"});
}

TEST_F(ModelCalls, CallsGoThroughTheAuthorisedRequest) {
  rig.backend.expire_access_tokens();
  rig.backend.push_chat(ModelReply::text("after refresh"));
  EXPECT_EQ(*run_task(rig.runtime, chat_completion(rig.app, kMessages, "low")), "after refresh");
  EXPECT_EQ(rig.backend.count("POST", "/auth/refresh"), 1u);
  // A refusal comes as a plain JSON body, not as events: its message becomes the error and the
  // callback is not run.
  rig.backend.push_chat(ModelReply::raw(429, R"({"error":{"message":"Usage limit reached"}})"));
  int pieces = 0;
  auto streamed = run_task(
      rig.runtime, stream_chat_completion(rig.app, kMessages, "low", [&](const std::string&) { ++pieces; }));
  ASSERT_FALSE(streamed.ok());
  EXPECT_EQ(streamed.error().message(), "Usage limit reached");
  EXPECT_EQ(pieces, 0);
  rig.put_tokens(std::nullopt);
  EXPECT_EQ(run_task(rig.runtime, vision_completion(rig.app, kMessages)).error().message(),
            "Not signed in — sign in from Settings.");
}

TEST(ExtractJson, FirstObjectInAModelReply) {
  struct Case {
    std::string text;
    std::string json;   // the compact object, or empty
    // A short key, not the message. The loop below turns anything but its two known keys into the
    // not-valid-JSON message.
    std::string error;  // or the message
  };
  const std::vector<Case> cases = {
      {R"(Sure! {"action":"click","x":5} Done.)", R"({"action":"click","x":5})", ""},
      {R"({"text":"a } inside","n":{"m":1}})", R"({"n":{"m":1},"text":"a } inside"})", ""},
      {R"({"text":"quote \" then { brace"} tail })", R"({"text":"quote \" then { brace"})", ""},
      {R"(```json
{"a":[1,{"b":2}]}
``` {"second":true})",
       R"({"a":[1,{"b":2}]})", ""},
      {R"(prefix [1, 2] {"k":"\\"})", R"({"k":"\\"})", ""},
      {"no object here [1,2]", "", "no object here"},
      {R"(open { "a": 1)", "", "unterminated"},
      {R"({"a": "unclosed string })", "", "unterminated"},
      {R"({a: 1})", "", "not valid JSON"},
  };
  for (const auto& c : cases) {
    auto value = extract_json(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(value.ok()) << c.text << ": " << value.error().chain();
      EXPECT_EQ(value->dump(), c.json);
    } else {
      ASSERT_FALSE(value.ok()) << c.text;
      const std::string expected = c.error == "no object here" ? "no JSON object in model reply"
                                   : c.error == "unterminated" ? "unterminated JSON object in model reply"
                                                               : "model reply is not valid JSON";
      EXPECT_EQ(value.error().message(), expected) << c.text;
    }
  }
}

TEST(ToBackendMessages, ImagesAreReplacedAndTheInputIsKept) {
  const Json input = Json::array({
      Json{{"role", "system"}, {"content", "rules"}},
      vision_user_message("what is on screen?", "iVBORw0KGgo="),
      Json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "data:image/jpeg;base64,/9j/"}},
      Json{{"role", "tool"}, {"content", "data:text/plain;base64,aGk="}},
      Json{{"image", "iVBOR"}, {"image_url", "https://x/y.png"}, {"other", "data:image/png;base64,AA"}},
      Json{{"image", Json{{"url", "data:image/png;base64,AA"}, {"w", 3}}}, {"n", nullptr}, {"b", true}},
  });
  const Json before = input;
  const Json out = to_backend_messages(input);
  EXPECT_EQ(input, before);
  EXPECT_EQ(out[0], input[0]);
  EXPECT_EQ(out[1], (Json{{"role", "user"},
                          {"content", Json::array({Json{{"type", "text"}, {"text", "what is on screen?"}},
                                                   Json{{"type", "text"}, {"text", "[image omitted]"}}})}}));
  EXPECT_EQ(out[2]["content"], "[image omitted]");
  EXPECT_EQ(out[3]["content"], "data:text/plain;base64,aGk=");
  // image and image_url are replaced because of their key, even with bare base64 or a web address
  // as value. other is replaced because its value starts with data:image/.
  EXPECT_EQ(
      out[4],
      (Json{{"image", "[image omitted]"}, {"image_url", "[image omitted]"}, {"other", "[image omitted]"}}));
  // An object under image is walked, not replaced: url goes because of its value, while w, null
  // and true pass through.
  EXPECT_EQ(out[5],
            (Json{{"image", Json{{"url", "[image omitted]"}, {"w", 3}}}, {"n", nullptr}, {"b", true}}));
}

}  // namespace
}  // namespace kivo
