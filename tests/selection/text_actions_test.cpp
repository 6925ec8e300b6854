// run_text_action through the command dispatcher against the fake backend's scripted model: the request
// bodies of the presets, typed instructions and follow-ups, the classification, the hand-off, the streamed
// answer on the channel (split characters, no end marker, a reset, a refreshed session), the failures, and
// the end of an action whose page went away.
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "http/http_client.h"
#include "selection/text_action_prompts.h"
#include "support/backend_rig.h"
#include "support/ipc_client.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using testing::BackendRig;
using testing::Fault;
using testing::IpcOutcome;
using testing::ModelReply;
using testing::PendingCall;
using testing::split_at;
using testing::sse_body;
using testing::StreamScript;

// Classification and answer requests both go to this one path, so a typed action normally shows up
// here as two requests and a preset as one.
constexpr std::string_view kChatPath = "/v1/chat/completions";
// Closes the user message of a first edit. Requests that answer a question do not carry it, and
// neither do follow-ups, even when they are classified as an edit.
constexpr std::string_view kFooter =
    "\n\n---\nRespond with only the result — no greeting, confirmation, explanation, or sign-off. Your "
    "entire reply is inserted directly into the user's document as-is.";

// The empty offset list means no cuts, so the whole event stream goes out as one piece. Tests that
// care about piece boundaries build their own StreamScript instead.
ModelReply streamed(const std::vector<std::string>& contents) {
  StreamScript script;
  script.pieces = split_at(sse_body(contents), {});
  return ModelReply::streamed(std::move(script));
}

// Expected messages are compared as whole JSON objects, so an extra or missing key in a sent
// message fails a test just as a wrong text does.
Json message(std::string_view role, std::string_view content) {
  return Json{{"role", role}, {"content", content}};
}

// GoogleTest builds a new fixture for each test, so every test starts with its own signed-in rig.
// A test first queues model replies with push_chat, in the order the action will ask for them: for
// a typed action the classification, then the answer. It then runs the action and checks three
// things: the reply, the channel messages and the recorded requests.
class TextActions : public ::testing::Test {
 protected:
  // Signing in here lets the chat requests carry a bearer token. Tests of other session states
  // start from this one and expire or revoke the tokens.
  TextActions() {
    install_command_dispatcher(rig.app);
    rig.sign_in();
  }
  // The runtime is stopped first, then up to 500 waits of 10 ms, about five seconds, let running
  // transfers end. This happens in the destructor body because the rig, and the fake backend in
  // it, is destroyed right after it. The transfer count is not held by the fixture, so a leftover
  // transfer could also disturb the next test that reads it.
  ~TextActions() override {
    rig.runtime.stop();
    for (int i = 0; i < 500 && http_transfers_running() > 0; ++i)
      std::this_thread::sleep_for(10ms);
  }

  // Sends the call and returns at once, which lets a test act while the action is still running.
  // An omitted instruction goes out as JSON null, not as a missing key. The 7 is the channel id
  // that messages_of expects on each message.
  PendingCall start(std::string_view action, std::string_view text, Json instruction = nullptr,
                    Json history = Json::array()) {
    return testing::send_call(rig.shell, "run_text_action",
                              Json{{"action", action},
                                   {"text", text},
                                   {"instruction", std::move(instruction)},
                                   {"history", std::move(history)},
                                   {"onEvent", {{kChannelKey, 7}}}},
                              "popover");
  }
  // The blocking form of start: it returns once wait has an outcome, so it suits actions that end
  // by themselves.
  IpcOutcome run(std::string_view action, std::string_view text, Json instruction = nullptr,
                 Json history = Json::array()) {
    return start(action, text, std::move(instruction), std::move(history)).wait();
  }

  // The channel messages as one JSON array.
  static Json messages_of(const IpcOutcome& outcome) {
    // A message with another channel id fails the test but is still collected, so the comparison
    // that follows shows the full sequence.
    Json all = Json::array();
    for (const auto& [id, m] : outcome.channel_messages) {
      EXPECT_EQ(id, 7u);
      all.push_back(Json(m));
    }
    return all;
  }
  // Folds success and failure into one string, so one comparison covers both. The "<ok: ...>"
  // wrapper keeps a successful reply apart from an error message with the same text.
  static std::string reply_text(const IpcOutcome& outcome) {
    return outcome.reply ? "<ok: " + outcome.reply->dump() + ">" : outcome.reply.error().message();
  }

  // Holds what was recorded since the last clear_requests, including classifications and requests
  // that the backend refused.
  std::vector<testing::RecordedRequest> chat_requests() const {
    return rig.backend.requests_to("POST", kChatPath);
  }

  BackendRig rig;
};

// A successful action replies with null, because the text itself travels over the channel.
const std::string kOk = "<ok: null>";

TEST_F(TextActions, PresetsStreamTheirFixedInstructionAsAnEdit) {
  // Changes the language in a copy of the current settings and puts the copy back, so the other
  // settings keep their values. The "translate" case below depends on it: its instruction must
  // name German.
  rig.settings->replace([&] {
    AppConfig config = rig.settings->get();
    config.target_language = "German";
    return config;
  }());
  struct Case {
    std::string action;
    std::string text;
    std::string user;  // the user message before the footer
  };
  // The "grammar" case shows that the text is sent untrimmed, with its leading space and its line
  // feed. The last case shows that a text of nothing but white space counts as no text, and a
  // sentence asking for new writing takes the place of the TEXT block.
  const std::vector<Case> cases = {
      {"improve", "we was late",
       "Rewrite the following text to improve clarity, flow, and tone while preserving its "
       "meaning.\n\nTEXT:\n"
       "we was late"},
      {"grammar", " teh cat \n",
       "Fix grammar, spelling, and punctuation in the following text. Make minimal edits — do not rephrase "
       "beyond what corrections require.\n\nTEXT:\n teh cat \n"},
      {"summarize", "Long text.", "Summarize the following text concisely.\n\nTEXT:\nLong text."},
      {"translate", "Good morning", "Translate the following text to German.\n\nTEXT:\nGood morning"},
      {"explain", "GDP", "Explain the following text in simple, plain terms.\n\nTEXT:\nGDP"},
      {"improve", " \t\n",
       "Rewrite the following text to improve clarity, flow, and tone while preserving its meaning.\n\nThere "
       "is no existing text — write it from scratch based on the instruction above."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " on \"" + c.text + "\"");
    // Without this the request count checked below would add up over the cases.
    rig.backend.clear_requests();
    rig.backend.push_chat(streamed({"Guten ", "Morgen"}));
    // Presets ignore a typed instruction.
    const auto outcome = run(c.action, c.text, "ignored");
    EXPECT_EQ(reply_text(outcome), kOk);
    EXPECT_EQ(messages_of(outcome), Json::parse(R"([{"type":"delta","text":"Guten "},
        {"type":"delta","text":"Morgen"},{"type":"done","full":"Guten Morgen"}])"));
    const auto requests = chat_requests();
    ASSERT_EQ(requests.size(), 1u) << "a preset is never classified";
    // The whole body is compared, so a field added to the request also fails here. Unlike a
    // classification request, this one has "stream" set.
    const Json expected{{"messages", Json::array({message("system", kEditSystemPrompt),
                                                  message("user", c.user + std::string(kFooter))})},
                        {"reasoning_effort", "low"},
                        {"stream", true},
                        {"temperature", 0.3}};
    EXPECT_EQ(requests[0].json(), expected);
    // rfind with position 0 can match only at the start, so 0 means that the header begins with
    // "Bearer "; anything else gives npos.
    EXPECT_EQ(requests[0].authorization.rfind("Bearer ", 0), 0u);
  }
}

TEST_F(TextActions, AnswerPiecesArriveWholeWhateverTheByteSplits) {
  // The contents mix a two-byte character, a four-byte character and plain ASCII, so that the cuts
  // below can fall inside a character.
  const std::string body = sse_body({"Grü", "ße 😀", " zusammen"});
  StreamScript script;
  // The cuts fall between the two bytes of "ü", inside a later "data:" after its "da", and after
  // the first and third bytes of the emoji. Its four bytes so arrive as one, two and one. Starting
  // the search at byte 10 skips a marker at the very start. The body must hold raw UTF-8: if a
  // character were escaped, find would return npos, and npos + 1 wraps to offset 0.
  script.pieces = split_at(body, {body.find("\xC3\xBC") + 1, body.find("data:", 10) + 2,
                                  body.find("\xF0\x9F\x98\x80") + 1, body.find("\xF0\x9F\x98\x80") + 3});
  rig.backend.push_chat(ModelReply::streamed(std::move(script)));
  const auto outcome = run("improve", "hi");
  EXPECT_EQ(reply_text(outcome), kOk);
  EXPECT_EQ(messages_of(outcome),
            Json::parse(R"([{"type":"delta","text":"Grü"},{"type":"delta","text":"ße 😀"},
      {"type":"delta","text":" zusammen"},{"type":"done","full":"Grüße 😀 zusammen"}])"));
}

TEST_F(TextActions, AStreamWithoutTheEndMarkerStillEndsWithDone) {
  // The last data line has no line feed: it is not read.
  StreamScript script;
  // The empty content and the null content both end in a line feed and are read, yet neither may
  // produce a delta. That leaves "one" and "two", and a "done" whose full text is "onetwo". The
  // cuts at bytes 7 and 50 fall without regard to the line ends.
  script.pieces = split_at(sse_body({"one", "", "two"}, /*done=*/false) +
                               R"(data: {"choices":[{"delta":{"content":null}}]})"
                               "\n"
                               R"(data: {"choices":[{"delta":{"content":"lost"}}]})",
                           {7, 50});
  rig.backend.push_chat(ModelReply::streamed(std::move(script)));
  const auto outcome = run("summarize", "text");
  EXPECT_EQ(reply_text(outcome), kOk);
  EXPECT_EQ(messages_of(outcome), Json::parse(R"([{"type":"delta","text":"one"},{"type":"delta","text":"two"},
      {"type":"done","full":"onetwo"}])"));
}

TEST_F(TextActions, AStreamResetMidwayEndsWithAnErrorAndNeverWithDone) {
  const std::string body = sse_body({"one ", "two ", "three ", "four"});
  std::vector<std::size_t> offsets;
  // Each offset lies just past a blank line, so each piece holds one whole event. This makes the
  // reset position below count events and not arbitrary bytes.
  for (std::size_t at = body.find("\n\n"); at != std::string::npos; at = body.find("\n\n", at + 2))
    offsets.push_back(at + 2);
  StreamScript script;
  script.pieces = split_at(body, offsets);
  // The connection breaks after two pieces, so "one " and "two " are delivered and "three " is
  // not. The deltas already sent stand, and the failure is reported twice: as the last channel
  // message and as the rejected call.
  script.reset_after = 2;
  rig.backend.push_chat(ModelReply::streamed(std::move(script)));
  const auto outcome = run("explain", "text");
  EXPECT_EQ(reply_text(outcome), "stream interrupted");
  EXPECT_EQ(messages_of(outcome),
            Json::parse(R"([{"type":"delta","text":"one "},{"type":"delta","text":"two "},
      {"type":"error","message":"stream interrupted"}])"));
}

TEST_F(TextActions, AnExpiredSessionIsRefreshedOnceAndTheActionGoesOn) {
  rig.backend.push_chat(streamed({"first"}));
  EXPECT_EQ(reply_text(run("improve", "a")), kOk);

  // The next chat request now meets a 401. The refusal does not use up the queued reply, so
  // "second" is still there for the repeated request after the refresh.
  rig.backend.expire_access_tokens();
  rig.backend.push_chat(streamed({"second"}));
  const auto outcome = run("improve", "b");
  EXPECT_EQ(reply_text(outcome), kOk);
  EXPECT_EQ(messages_of(outcome), Json::parse(R"([{"type":"delta","text":"second"},
      {"type":"done","full":"second"}])"));
  EXPECT_EQ(rig.backend.count("POST", "/auth/refresh"), 1u);

  rig.backend.push_chat(streamed({"third"}));
  EXPECT_EQ(reply_text(run("improve", "c")), kOk);
  // The count is still one after a third action, so the refreshed token was kept for later calls
  // and not used just for the one retry.
  EXPECT_EQ(rig.backend.count("POST", "/auth/refresh"), 1u);
  EXPECT_EQ(chat_requests().size(), 4u);  // the one refused with 401 and three answered
  // A refresh that succeeds is not a sign-out, so no such event may be sent.
  EXPECT_EQ(rig.signed_out_events(), 0u);
}

TEST_F(TextActions, BackendFailuresAreSentAsErrorAndRejectTheCall) {
  struct Case {
    std::string name;
    // Held as a function and run just before its own case. Building the table therefore queues no
    // replies and changes no session.
    std::function<void()> arrange;
    std::string message;
  };
  // The order of the cases matters. The refused refresh ends the session, and the "signed out"
  // case has an empty arrange because it relies on that state. The first two cases differ in
  // wording: for 429 the backend's own message is passed on unchanged, while for 502 it is
  // prefixed with the status.
  const std::vector<Case> cases = {
      {"usage limit",
       [&] { rig.backend.push_chat(ModelReply::raw(429, R"({"error":{"message":"Usage limit reached"}})")); },
       "Usage limit reached"},
      {"server error", [&] { rig.backend.push_chat(ModelReply::raw(502, R"({"message":"upstream down"})")); },
       "Backend error (502 Bad Gateway): upstream down"},
      {"refresh refused",
       [&] {
         // Both steps are needed. With the access tokens expired but the refresh token still good,
         // the action would refresh the session and go on.
         rig.backend.expire_access_tokens();
         rig.backend.revoke_refresh_tokens();
       },
       "Please sign in again."},
      {"signed out", [] {}, "Not signed in — sign in from Settings."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto outcome = run("grammar", "text");
    EXPECT_EQ(reply_text(outcome), c.message);
    EXPECT_EQ(messages_of(outcome), (Json::array({Json{{"type", "error"}, {"message", c.message}}})));
  }
  // The one event comes from the refused refresh. The usage limit, the server error and the later
  // call without a session send none.
  EXPECT_EQ(rig.signed_out_events(), 1u);
}

TEST_F(TextActions, TypedInstructionsAreClassifiedFirst) {
  struct Case {
    std::string instruction;
    std::string text;
    std::optional<ModelReply> classification;  // none: the classification request fails
    std::string first;                         // the first channel message
  };
  const auto answer = [](std::string_view text) { return std::optional(ModelReply::text(text)); };
  // Case, surrounding white space and trailing characters do not matter: "Task." and "  task\n"
  // are tasks, and "edits" is an edit. A shortened "tas" is not a task. An answer that is not
  // recognised, empty, null, not JSON or a server error falls back to a question, with replace
  // false, so a failed classification does not fail the action.
  const std::vector<Case> cases = {
      {"open the calculator", "", answer("Task."),
       R"({"type":"handoff","prompt":"open the calculator","attachment":null})"},
      {"save this on my desktop", "notes", answer("  task\n"),
       R"({"type":"handoff","prompt":"save this on my desktop","attachment":"notes"})"},
      {"make it formal", "hey there", answer("EDIT"), R"({"type":"mode","replace":true})"},
      {"fix it", "teh", answer("edits"), R"({"type":"mode","replace":true})"},
      {"what is this?", "42", answer("ask"), R"({"type":"mode","replace":false})"},
      {"hmm", "x", answer("no"), R"({"type":"mode","replace":false})"},
      {"hmm", "x", answer("tas"), R"({"type":"mode","replace":false})"},
      {"hmm", "x", answer(""), R"({"type":"mode","replace":false})"},
      {"hmm", "x", std::optional(ModelReply::raw(200, R"({"choices":[{"message":{"content":null}}]})")),
       R"({"type":"mode","replace":false})"},
      {"hmm", "x", std::optional(ModelReply::raw(200, "<html>")), R"({"type":"mode","replace":false})"},
      {"hmm", "x", std::optional(ModelReply::raw(500, R"({"message":"boom"})")),
       R"({"type":"mode","replace":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instruction + " / " + c.first);
    rig.backend.clear_requests();
    // Read from the expected first message. It decides how many replies to queue: an answer queued
    // for a hand-off would not be used and would be left for the next case.
    const bool handoff = c.first.find("handoff") != std::string::npos;
    rig.backend.push_chat(*c.classification);
    if (!handoff) rig.backend.push_chat(streamed({"answer"}));
    const auto outcome = run("custom", c.text, c.instruction);
    EXPECT_EQ(reply_text(outcome), kOk);
    const Json seen = messages_of(outcome);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], Json::parse(c.first));

    const auto requests = chat_requests();
    ASSERT_FALSE(requests.empty());
    // This request has no "stream" key, as its answer is a single word read as a whole. An empty
    // selection is spelled out as "(no text selected)" so that the model is told about it.
    const Json classification{
        {"messages",
         Json::array({message("system", kClassifySystemPrompt),
                      message("user", "Selected text:\n" + (c.text.empty() ? "(no text selected)" : c.text) +
                                          "\n\nInstruction: " + c.instruction +
                                          "\n\nOne word — edit, ask, or task:")})},
        {"reasoning_effort", "low"},
        {"temperature", 0.3}};
    EXPECT_EQ(requests[0].json(), classification);
    if (handoff) {
      EXPECT_EQ(seen.size(), 1u) << "nothing follows a hand-off";
      EXPECT_EQ(requests.size(), 1u) << "a task asks for no answer";
      continue;
    }
    ASSERT_EQ(requests.size(), 2u);
    // Only the end of the stream is checked here; the messages between "mode" and "done" are
    // compared in full by other tests.
    EXPECT_EQ(seen.back(), Json::parse(R"({"type":"done","full":"answer"})"));
  }
}

TEST_F(TextActions, EditsAndQuestionsBuildTheirOwnRequests) {
  struct Case {
    std::string answer;
    std::string text;
    // Json and not a string, because the last case passes null.
    Json instruction;
    Json messages;
  };
  const std::string no_text =
      "\n\nThere is no existing text — write it from scratch based on the instruction above.";
  // With a question, a selection of only white space is dropped and the user message is the bare
  // question. A null instruction is accepted here and gives an empty user message, whereas an edit
  // without an instruction is refused.
  const std::vector<Case> cases = {
      {"edit", "dear sir", "make it friendly",
       Json::array({message("system", kEditSystemPrompt),
                    message("user", "make it friendly\n\nTEXT:\ndear sir" + std::string(kFooter))})},
      {"edit", "", "write a haiku",
       Json::array({message("system", kEditSystemPrompt),
                    message("user", "write a haiku" + no_text + std::string(kFooter))})},
      {"ask", "3pm CET", "in Tokyo time?",
       Json::array(
           {message("system", kAskSystemPrompt),
            message(
                "user",
                "Selected text:\n3pm CET\n\nQuestion: in Tokyo time?\n\nAnswer concisely, no preamble.")})},
      {"ask", "  ", "what day is it?",
       Json::array({message("system", kAskSystemPrompt), message("user", "what day is it?")})},
      {"ask", "", nullptr, Json::array({message("system", kAskSystemPrompt), message("user", "")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer + " " + c.instruction.dump());
    rig.backend.clear_requests();
    rig.backend.push_chat(ModelReply::text(c.answer));
    rig.backend.push_chat(streamed({"ok"}));
    const auto outcome = run("custom", c.text, c.instruction);
    EXPECT_EQ(reply_text(outcome), kOk);
    const auto requests = chat_requests();
    ASSERT_EQ(requests.size(), 2u);
    // The first request is the classification, so index 1 is the answer request. Comparing only
    // its messages leaves the table free of the settings that the cases share.
    EXPECT_EQ(requests[1].json()["messages"], c.messages);
    EXPECT_EQ(requests[1].json()["stream"], true);
    EXPECT_EQ(requests[1].json()["reasoning_effort"], "low");
  }
}

TEST_F(TextActions, BadInputIsRefusedWithItsOwnMessage) {
  // An unknown action: nothing on the channel, nothing sent.
  auto outcome = run("rewrite", "text", "x");
  EXPECT_EQ(reply_text(outcome), "unknown action: rewrite");
  EXPECT_TRUE(outcome.channel_messages.empty());
  EXPECT_TRUE(chat_requests().empty());

  // A typed action without an instruction that is classified as an edit: "mode", then the refusal.
  for (const Json& instruction : {Json(nullptr), Json(" \n")}) {
    // Only the classification gets a reply queued, since the refusal comes before an answer is
    // requested. An instruction of white space counts as missing, just like null. The refusal
    // reaches the page through the rejected call and not as an "error" message on the channel.
    rig.backend.push_chat(ModelReply::text("edit"));
    outcome = run("custom", "text", instruction);
    EXPECT_EQ(reply_text(outcome), "custom action requires an instruction");
    EXPECT_EQ(messages_of(outcome), Json::parse(R"([{"type":"mode","replace":true}])"));
  }
  EXPECT_EQ(chat_requests().size(), 2u) << "only the classifications were sent";

  // Arguments the dispatcher refuses before the action runs.
  outcome = testing::invoke(
      rig.shell, "run_text_action",
      Json{{"action", "improve"}, {"text", "t"}, {"instruction", nullptr}, {"history", Json::array()}});
  // The arguments are otherwise valid, so the message can only be about the missing channel. The
  // key is named twice because the inner error is quoted in full after the prefix.
  EXPECT_EQ(
      reply_text(outcome),
      "invalid args `onEvent` for command `run_text_action`: command run_text_action missing required key "
      "onEvent");
  // Here the channel is present and "text" is null: null does not stand in for an empty string,
  // though "instruction" may be null.
  outcome = testing::invoke(rig.shell, "run_text_action",
                            Json{{"action", "improve"},
                                 {"text", nullptr},
                                 {"instruction", nullptr},
                                 {"history", Json::array()},
                                 {"onEvent", {{kChannelKey, 1}}}});
  EXPECT_EQ(reply_text(outcome),
            "invalid args `text` for command `run_text_action`: invalid type: null, expected a string");
}

TEST_F(TextActions, FollowUpsCarryTheHistoryInOrderAndAreNeverHandedOff) {
  // The third entry has a list of parts as its content and not a string. It must come out exactly
  // as it went in, so the history cannot be reduced to plain text on the way.
  const Json history = Json::array({
      message("user", "make it shorter"),
      message("assistant", "Short text."),
      Json{{"role", "user"}, {"content", Json::array({Json{{"type", "text"}, {"text", "and?"}}})}},
      message("assistant", "Shorter."),
  });
  struct Case {
    std::string answer;
    std::string text;
    Json instruction;
    bool replace;
    Json messages;
  };
  // A selected text is put before the history as a context message, followed by a fixed "Got it."
  // from the assistant, which keeps the roles alternating. An empty text leaves both out. A "task"
  // is handled as a question here: it gets the question prompt and replace false. The new
  // instruction comes last and without the footer.
  const std::vector<Case> cases = {
      {"edit", "The original text.", "even shorter", true,
       [&] {
         Json m = Json::array(
             {message("system", kEditSystemPrompt),
              message("user",
                      "Context — the user has this text selected in their app:\n\nThe original text."),
              message("assistant", "Got it.")});
         for (const Json& entry : history)
           m.push_back(entry);
         m.push_back(message("user", "even shorter"));
         return m;
       }()},
      {"task", "The original text.", "open the editor", false,
       [&] {
         Json m = Json::array(
             {message("system", kAskSystemPrompt),
              message("user",
                      "Context — the user has this text selected in their app:\n\nThe original text."),
              message("assistant", "Got it.")});
         for (const Json& entry : history)
           m.push_back(entry);
         m.push_back(message("user", "open the editor"));
         return m;
       }()},
      {"ask", "", nullptr, false,
       [&] {
         Json m = Json::array({message("system", kAskSystemPrompt)});
         for (const Json& entry : history)
           m.push_back(entry);
         m.push_back(message("user", ""));
         return m;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    rig.backend.clear_requests();
    // Follow-ups are classified too, so two replies are needed even in the "task" case, where a
    // first message would have needed just one.
    rig.backend.push_chat(ModelReply::text(c.answer));
    rig.backend.push_chat(streamed({"Tiny."}));
    const auto outcome = run("custom", c.text, c.instruction, history);
    EXPECT_EQ(reply_text(outcome), kOk);
    EXPECT_EQ(messages_of(outcome), (Json::array({Json{{"type", "mode"}, {"replace", c.replace}},
                                                  Json{{"type", "delta"}, {"text", "Tiny."}},
                                                  Json{{"type", "done"}, {"full", "Tiny."}}})));
    const auto requests = chat_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].json()["messages"], c.messages);
  }
}

TEST_F(TextActions, AnActionWhosePageWentAwayStopsItsStream) {
  const std::string body = sse_body({"first", "never"});
  StreamScript script;
  // The cut after the first blank line puts "first" alone in the opening piece, and the stall then
  // holds back the rest.
  script.pieces = split_at(body, {body.find("\n\n") + 2});
  script.stall_after = 1;  // holds the stream open until the client leaves
  rig.backend.push_chat(ModelReply::streamed(std::move(script)));
  // start and not run, because this stream does not end by itself and the test must step in while
  // the call is open.
  auto call = start("improve", "text");
  // wait(0ms) only looks at what has arrived so far. The channel must not be closed before the
  // first delta is in, or the message list compared below would be empty. The loop gives up after
  // about five seconds.
  for (int i = 0; i < 500 && call.wait(0ms).channel_messages.empty(); ++i)
    std::this_thread::sleep_for(10ms);
  call.close_channels();
  const auto outcome = call.wait(5s);
  // The call ends with its own message and no "error" or "done" is put on the channel, whose page
  // is gone.
  EXPECT_EQ(reply_text(outcome), "cancelled");
  EXPECT_EQ(messages_of(outcome), Json::parse(R"([{"type":"delta","text":"first"}])"));
  // The transfer is over: the stalled request saw its client leave.
  for (int i = 0; i < 500 && http_transfers_running() > 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(http_transfers_running(), 0u);
}

}  // namespace
}  // namespace kivo
