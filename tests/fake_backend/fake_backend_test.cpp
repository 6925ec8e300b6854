/*
 * Drives the fake backend over real loopback HTTP and compares its answers with the state it
 * reports about itself. The fixture tests share one path: a call goes to the backend's own base
 * URL, and the status is checked before the body is used. The upstream tests chain two backends,
 * so that the second records what the first forwarded, while the rig tests go through the
 * application's own model calls after a sign-in. Scripted replies are queued before the request
 * that takes them. The last test runs the separately built program and learns its port and token
 * from a pipe, in the order they are printed.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "llm/model_calls.h"
#include "support/backend_rig.h"
#include "support/fake_backend.h"
#include "support/http_exchange.h"
#include "support/temp_dir.h"
#include "util/extract_json.h"

namespace kivo {
namespace {

using testing::FakeBackend;
using testing::http_exchange;
using testing::http_request;

// Every test gets a fresh runtime and backend, so tokens, stored items and recorded requests do
// not carry over from one test to the next.
class FakeBackendTest : public ::testing::Test {
 protected:
  // Runs one request to its end and returns the whole exchange. The path is appended to the base
  // URL as it is, so the caller writes the leading slash and any percent-encoding. The tests leave
  // the bearer empty for calls made without a token.
  testing::HttpExchange call(HttpMethod method, const std::string& path, std::string bearer = {},
                             std::optional<std::string> body = std::nullopt) {
    return http_exchange(runtime,
                         http_request(method, backend.base_url() + path, std::move(bearer), std::move(body)));
  }

  Runtime runtime;
  FakeBackend backend;
};

// Each step needs what the one before returned: start gives the page address and the state, the
// page's redirect gives the code, and state and code together buy the tokens.
TEST_F(FakeBackendTest, SignInStartAuthorizeAndExchange) {
  const auto start =
      call(HttpMethod::post, "/auth/google/start", {}, R"({"redirect_uri":"http://127.0.0.1:5555"})");
  ASSERT_EQ(start.status, 200);
  const Json reply = Json::parse(start.body);
  const std::string auth_url = reply["auth_url"];
  const std::string state = reply["state"];

  // The browser visits the page and is sent back to the loopback address with the state and a code.
  const auto page = http_exchange(runtime, http_request(HttpMethod::get, auth_url));
  // The redirect itself is the answer under test. Nothing in this test listens on port 5555, so
  // there is no page behind it to fetch.
  EXPECT_EQ(page.status, 302);
  const std::string location = page.header("Location").value_or("");
  EXPECT_EQ(location, backend.callback_url_for(auth_url));
  // The code is taken as everything after this prefix, which also pins the order of the query:
  // state first, code last. The assertion comes before substr because substr throws when the text
  // is shorter than the prefix.
  const std::string prefix = "http://127.0.0.1:5555/?state=" + state + "&code=";
  ASSERT_TRUE(location.starts_with(prefix)) << location;
  const std::string code = location.substr(prefix.size());

  // Kept in a variable because the same state and code are posted twice: the first post gives
  // tokens, the second must be refused with 400.
  const std::string exchange_body = Json{{"state", state}, {"code", code}}.dump();
  const auto tokens = call(HttpMethod::post, "/auth/google/exchange", {}, exchange_body);
  ASSERT_EQ(tokens.status, 200);
  const std::string access = Json::parse(tokens.body)["access_token"];
  EXPECT_TRUE(backend.access_token_valid(access));
  EXPECT_EQ(call(HttpMethod::get, "/me", access).status, 200);
  // A code is good for one exchange.
  EXPECT_EQ(call(HttpMethod::post, "/auth/google/exchange", {}, exchange_body).status, 400);

  // With an error set, the callback carries it directly after the address, where the successful
  // one had the state. The new port 7 shows that the callback follows the address given to this
  // start and not the earlier one.
  backend.set_google_error("access_denied");
  const auto second = Json::parse(
      call(HttpMethod::post, "/auth/google/start", {}, R"({"redirect_uri":"http://127.0.0.1:7"})").body);
  EXPECT_TRUE(
      backend.callback_url_for(second["auth_url"]).starts_with("http://127.0.0.1:7/?error=access_denied"));
}

// The page is fetched without a token. Its HTTP status is 200 even when the sign-in was cancelled
// or failed, so only the wording tells the outcomes apart; no query at all means success.
TEST_F(FakeBackendTest, TheWebsitesResultPageSaysHowSignInEnded) {
  const struct {
    std::string query;
    std::string says;
  } cases[] = {{"", "You are signed in"},
               {"?status=cancelled", "Sign-in was cancelled"},
               {"?status=error", "Sign-in did not complete"}};
  for (const auto& c : cases) {
    const auto page = call(HttpMethod::get, "/auth/success" + c.query);
    EXPECT_EQ(page.status, 200) << c.query;
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find(c.says), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("close this tab"), std::string::npos) << page.body;
  }
}

// A missing and an unknown access token both give 401. A refresh token works once: refreshing
// trades it for a new one, and the old one is refused from then on.
TEST_F(FakeBackendTest, TokensAreCheckedRotatedAndRevoked) {
  const auto pair = backend.issue_tokens();
  EXPECT_EQ(call(HttpMethod::get, "/usage").status, 401);
  EXPECT_EQ(call(HttpMethod::get, "/usage", "made-up").status, 401);
  EXPECT_EQ(call(HttpMethod::get, "/usage", pair.access_token).status, 200);

  const std::string refresh_body = Json{{"refresh_token", pair.refresh_token}}.dump();
  const auto refreshed = call(HttpMethod::post, "/auth/refresh", {}, refresh_body);
  ASSERT_EQ(refreshed.status, 200);
  EXPECT_EQ(call(HttpMethod::post, "/auth/refresh", {}, refresh_body).status, 401);  // rotated
  const std::string next_refresh = Json::parse(refreshed.body)["refresh_token"];
  // Logout has to be given the rotated token, since the first one was already spent by the
  // refresh.
  EXPECT_EQ(call(HttpMethod::post, "/auth/logout", {}, Json{{"refresh_token", next_refresh}}.dump()).status,
            204);
  EXPECT_FALSE(backend.refresh_token_valid(next_refresh));
}

TEST_F(FakeBackendTest, StorageEndpointsKeepDataAndTakeIdsAsOneSegment) {
  const std::string token = backend.issue_tokens().access_token;
  const auto saved = call(HttpMethod::post, "/memory", token, R"({"content":"likes tea"})");
  ASSERT_EQ(saved.status, 200);
  const std::string memory_id = Json::parse(saved.body)["id"];
  EXPECT_EQ(Json::parse(call(HttpMethod::get, "/memory", token).body).size(), 1u);
  EXPECT_EQ(call(HttpMethod::del, "/memory/" + memory_id, token).status, 204);
  // The second delete tells a real removal from a call that merely answers: 204 while the item
  // exists, 404 once it is gone.
  EXPECT_EQ(call(HttpMethod::del, "/memory/" + memory_id, token).status, 404);

  const std::string body =
      R"({"title":"T","status":"done","llm_messages":[1],"transcript":[{"type":"done"}]})";
  // %2F and %3F stand for a slash and a question mark, so the stored id is a/b?c. Were the path
  // decoded before it is split, the slash would start another segment and the question mark a
  // query.
  EXPECT_EQ(call(HttpMethod::put, "/conversations/a%2Fb%3Fc", token, body).status, 204);
  EXPECT_EQ(call(HttpMethod::put, "/conversations/run-2", token, body).status, 204);
  ASSERT_TRUE(backend.conversation("a/b?c"));
  const Json list = Json::parse(call(HttpMethod::get, "/conversations", token).body);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "run-2");  // the most recently stored first
  EXPECT_EQ(
      Json::parse(call(HttpMethod::get, "/conversations/a%2Fb%3Fc", token).body)["transcript"][0]["type"],
      "done");
  // Requests are recorded with the target as it was sent, still encoded, although the conversation
  // is found under its decoded id. The check reads the last request, so it has to follow the GET
  // directly.
  EXPECT_EQ(backend.requests().back().target, "/conversations/a%2Fb%3Fc");
  EXPECT_EQ(call(HttpMethod::del, "/conversations/run-2", token).status, 204);
  EXPECT_EQ(call(HttpMethod::get, "/conversations/run-2", token).status, 404);
}

TEST_F(FakeBackendTest, VersionLatestAnswers204OrTheReleaseDocument) {
  const std::string path = "/version/latest?target=linux&arch=x86_64&current_version=1.0.0";
  EXPECT_EQ(call(HttpMethod::get, path).status, 204);
  backend.set_release(Json{{"version", "1.0.1"}, {"platforms", Json::object()}});
  const auto release = call(HttpMethod::get, path);
  EXPECT_EQ(release.status, 200);
  EXPECT_EQ(Json::parse(release.body)["version"], "1.0.1");
  // The recorded target keeps the query string, so a test can check what a client said about its
  // platform and version.
  EXPECT_EQ(backend.requests().back().target, path);
}

// A fixed port is the backend's alone while it runs, and free again as soon as it has ended.
TEST(FakeBackendPort, ATakenPortIsRefusedAndAFreedOneTakenAgain) {
  // Held by pointer so that the test can end it at a chosen moment. Its port is read back and then
  // asked for explicitly.
  auto first = std::make_unique<FakeBackend>();
  const int port = first->port();
  EXPECT_THROW(FakeBackend(testing::FakeBackendOptions{.port = port}), std::runtime_error);
  // The refused attempt must not disturb the holder of the port, which still has to answer here.
  Runtime runtime;
  EXPECT_EQ(
      http_exchange(runtime, http_request(HttpMethod::get, first->base_url() + "/version/latest")).status,
      204);
  // The listening socket must be closed by the time the destructor returns; otherwise the next
  // constructor would find the port taken and throw.
  first.reset();
  FakeBackend second(testing::FakeBackendOptions{.port = port});
  EXPECT_EQ(second.port(), port);
}

TEST(FakeBackendUpstream, UnscriptedModelCallsAreForwarded) {
  FakeBackend upstream;
  // The upstream is a fake backend too and checks bearer tokens, so one of its own access tokens
  // serves as the API key.
  const std::string upstream_key = upstream.issue_tokens().access_token;
  // This URL ends in a slash, while the refused-key test below gives one without. Both must lead
  // to the path /v1/chat/completions, as the recorded requests show.
  FakeBackend backend(testing::FakeBackendOptions{.upstream_url = upstream.base_url() + "/v1/",
                                                  .upstream_api_key = upstream_key,
                                                  .upstream_model = "test-model"});
  const std::string token = backend.issue_tokens().access_token;
  Runtime runtime;

  testing::StreamScript stream;
  // Cut every 7 bytes, the event stream arrives in pieces that do not line up with its events. The
  // forwarded body must still join up to the same text.
  stream.pieces = testing::split_every(testing::sse_body({"Hel", "lo"}), 7);
  upstream.push_chat(testing::ModelReply::streamed(stream));
  backend.push_chat(testing::ModelReply::text("scripted here"));  // a scripted reply wins over the upstream

  const std::string url = backend.base_url() + "/v1/chat/completions";
  const auto scripted =
      http_exchange(runtime, http_request(HttpMethod::post, url, token, R"({"messages":[]})"));
  EXPECT_EQ(Json::parse(scripted.body)["choices"][0]["message"]["content"], "scripted here");
  const auto forwarded =
      http_exchange(runtime, http_request(HttpMethod::post, url, token, R"({"messages":[],"stream":true})"));
  EXPECT_EQ(forwarded.status, 200);
  EXPECT_EQ(forwarded.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(forwarded.body, testing::sse_body({"Hel", "lo"}));
  const auto sent = upstream.requests_to("POST", "/v1/chat/completions");
  // One request and not two: the scripted call was answered by the first backend and never reached
  // the upstream.
  ASSERT_EQ(sent.size(), 1u);
  // The caller's token is replaced by the upstream key, and the model name is added to the body;
  // the caller's other fields stay.
  EXPECT_EQ(sent[0].authorization, "Bearer " + upstream_key);
  EXPECT_EQ(sent[0].json(), (Json{{"messages", Json::array()}, {"model", "test-model"}, {"stream", true}}));

  // A tool-calling request goes as it was sent, and the tool calls come back as the server wrote them.
  const Json call{{"id", "call_1"},
                  {"type", "function"},
                  {"function", {{"name", "list_dir"}, {"arguments", R"({"path":"/tmp"})"}}}};
  const Json message{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Json::array({call})}};
  upstream.push_chat(testing::ModelReply::message(message));
  const Json tool_request{
      {"messages", Json::array({Json{{"role", "user"}, {"content", "list /tmp"}}})},
      {"reasoning_effort", "medium"},
      {"temperature", 0.3},
      {"tools", Json::array({Json{{"type", "function"}, {"function", {{"name", "list_dir"}}}}})}};
  const auto tool_reply =
      http_exchange(runtime, http_request(HttpMethod::post, url, token, tool_request.dump()));
  EXPECT_EQ(Json::parse(tool_reply.body)["choices"][0]["message"], message);
  // The expectation is a copy of the sent request with only the model added, so a field dropped or
  // changed on the way would fail the comparison.
  Json expected_request = tool_request;
  expected_request["model"] = "test-model";
  EXPECT_EQ(upstream.requests_to("POST", "/v1/chat/completions").back().json(), expected_request);

  upstream.push_reply(testing::ModelEndpoint::transcription, testing::ModelReply::transcript("spoken"));
  HttpRequest upload = http_request(HttpMethod::post, backend.base_url() + "/v1/audio/transcriptions", token);
  upload.form.push_back(MultipartPart{"file", "recording.wav", "audio/wav", "RIFF"});
  EXPECT_EQ(Json::parse(http_exchange(runtime, upload).body)["text"], "spoken");
  const auto uploaded = upstream.requests_to("POST", "/v1/audio/transcriptions");
  ASSERT_EQ(uploaded.size(), 1u);
  ASSERT_EQ(uploaded[0].files.size(), 2u);
}

const Json kMessages = Json::array({Json{{"role", "user"}, {"content", "hi"}}});

// Without a script and an upstream, every model call is answered with the note, in the form its caller
// reads; without the note, such a call fails as before.
TEST(FakeBackendWithoutModel, ModelCallsAreAnsweredWithTheNote) {
  const std::string note = "No model is connected to this backend, so nothing can answer yet.";
  // The rig puts the application's client code in front of the backend, so the note is checked as
  // real callers receive it and not just as raw HTTP.
  testing::BackendRig rig(testing::BackendRigOptions{.backend = {.no_model_reply = note}});
  rig.sign_in();
  Runtime& runtime = rig.runtime;

  EXPECT_EQ(*testing::run_task(runtime, chat_completion(rig.app, kMessages, "low")), note);
  const Json tools = Json::array({Json{{"type", "function"}, {"function", {{"name", "list_dir"}}}}});
  const auto message = testing::run_task(runtime, tool_chat_completion(rig.app, kMessages, tools, "medium"));
  ASSERT_TRUE(message.ok()) << message.error().message();
  // The whole message is compared, so it may hold no tool calls: although a tool was offered, the
  // note comes as plain text and there is nothing for the caller to run.
  EXPECT_EQ(*message, (Json{{"role", "assistant"}, {"content", note}}));

  std::vector<std::string> pieces;
  const auto streamed = testing::run_task(
      runtime,
      stream_chat_completion(rig.app, kMessages, "low", [&](const std::string& p) { pieces.push_back(p); }));
  ASSERT_TRUE(streamed.ok()) << streamed.error().message();
  EXPECT_EQ(*streamed, note);
  // The note has to arrive in several pieces, so that callers showing text as it comes are served
  // as by a real stream. The returned value is the full text.
  EXPECT_GT(pieces.size(), 1u);
  EXPECT_EQ(rig.backend.requests().back().json()["stream"], true);

  // The vision endpoint's callers read an action from the reply: "ask" stops them with the note.
  const auto seen = testing::run_task(runtime, vision_completion(rig.app, kMessages));
  ASSERT_TRUE(seen.ok()) << seen.error().message();
  EXPECT_EQ(*extract_json(*seen), (Json{{"action", "ask"}, {"message", note}}));

  // Built by hand with a token issued for this request, so it does not use the rig's session.
  HttpRequest upload =
      testing::http_request(HttpMethod::post, rig.backend.base_url() + "/v1/audio/transcriptions",
                            rig.backend.issue_tokens().access_token);
  upload.form.push_back(MultipartPart{"file", "recording.wav", "audio/wav", "RIFF"});
  EXPECT_EQ(Json::parse(http_exchange(runtime, upload).body)["text"], note);

  // A scripted reply still comes first.
  rig.backend.push_chat(testing::ModelReply::text("scripted"));
  EXPECT_EQ(*testing::run_task(runtime, chat_completion(rig.app, kMessages, "low")), "scripted");

  // This backend has neither script, upstream nor note. It answers 500, so a test that forgot to
  // queue a reply fails visibly.
  testing::FakeBackend scripted;
  const auto unscripted = http_exchange(
      runtime, testing::http_request(HttpMethod::post, scripted.base_url() + "/v1/chat/completions",
                                     scripted.issue_tokens().access_token, R"({"messages":[]})"));
  EXPECT_EQ(unscripted.status, 500);
}

// A model server that refuses the key is the server's failure: the caller stays signed in.
TEST(FakeBackendUpstream, ARefusedKeyIsAnErrorOfTheModelServerNotOfTheSession) {
  testing::FakeBackend upstream;
  // The upstream never issued this key, so it answers 401, and the backend in front has to report
  // that as its own 502.
  testing::BackendRig rig(testing::BackendRigOptions{
      .backend = {.upstream_url = upstream.base_url() + "/v1", .upstream_api_key = "wrong-key"}});
  rig.sign_in();
  const auto reply = testing::run_task(rig.runtime, chat_completion(rig.app, kMessages, "low"));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(
      reply.error().message(),
      "Backend error (502 Bad Gateway): the model server refused the key (401): invalid or expired token");
  // Passed on as a 401, the refusal would look like an expired session. The counts rule out the
  // effects of that: no second model call, no token refresh and no sign-out.
  EXPECT_EQ(upstream.count("POST", "/v1/chat/completions"), 1u);
  EXPECT_EQ(rig.backend.count("POST", "/auth/refresh"), 0u);
  EXPECT_EQ(rig.signed_out_events(), 0u);
}

// The program: prints its port first, serves scripted model replies, stops on SIGTERM.
TEST(FakeBackendProgram, PrintsItsPortAndServesAScript) {
  // The program is built beside the test binaries.
  const char* env_build_dir = std::getenv("KIVO_BUILD_DIR");
  // Without the variable, the folder of the running test binary is used, found through its link
  // under /proc.
  const std::string build_dir =
      env_build_dir ? env_build_dir : std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  testing::TempDir dir;
  testing::write_text_file(dir / "script.json", R"([{"text": "scripted hello"}])");
  const std::string program = build_dir + "/kivo-fake-backend";
  const std::string script = (dir / "script.json").string();

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child makes the pipe its standard output and becomes the program. If that fails it leaves
  // through _exit, so that the copied test process runs no exit handlers and flushes no copied
  // buffers.
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    // Port 0 lets the system choose a free port, which is why the test has to read the printed
    // one.
    execl(program.c_str(), program.c_str(), "--port", "0", "--script", script.c_str(), nullptr);
    _exit(127);
  }
  // The parent must give up its write end, or fgets would wait forever instead of seeing the end
  // of the output when the program dies early.
  close(out[1]);
  FILE* output = fdopen(out[0], "r");
  char line[512] = {};
  ASSERT_NE(fgets(line, sizeof line, output), nullptr);
  // The blocking fgets above doubles as the wait for startup. A line that is not a number makes
  // atoi return 0, which the next check catches.
  const int port = std::atoi(line);
  EXPECT_GT(port, 0);

  ASSERT_NE(fgets(line, sizeof line, output), nullptr);
  const std::string access_token = Json::parse(line)["access_token"];

  Runtime runtime;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
  const auto reply =
      http_exchange(runtime, http_request(HttpMethod::post, url, access_token, R"({"messages":[]})"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Json::parse(reply.body)["choices"][0]["message"]["content"], "scripted hello");
  // The only scripted reply is used up by now, but the unknown token is refused before a reply is
  // needed.
  EXPECT_EQ(http_exchange(runtime, http_request(HttpMethod::post, url, "other", "{}")).status, 401);
  kill(pid, SIGTERM);
  // A process killed by the signal itself would not count as exited, so the check below demands
  // that the program handles SIGTERM and ends with 0. The pipe stays open until then, so late
  // output cannot fail.
  int status = 0;
  waitpid(pid, &status, 0);
  fclose(output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kivo
