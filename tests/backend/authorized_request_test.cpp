/*
 * Pins how an authorised request treats a 401: one refresh, one repetition with the new token, and
 * a sign-out if the session cannot be saved. The helper coroutine turns a response or a failure
 * into an Outcome, which tests compare along with the backend's recorded requests, the tokens in
 * memory and the token file. After a request has changed the tokens, tests wait for the file to
 * settle before they look at it. Tests that must act while a request is under way spawn it on the
 * runtime and hold the refresh back with a stall.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/requests.h"
#include "support/async.h"
#include "support/backend_rig.h"
#include "util/log.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using testing::BackendRig;
using testing::BackendRigOptions;
using testing::Fault;
using testing::run_task;

// The outcome of one authorised request: the status and body, or the message.
struct Outcome {
  // Stays 0 when the request failed without giving a response; the error then has the message.
  int status = 0;
  // If reading the body fails, this has that message in angle brackets, and the error stays empty.
  std::string body;
  std::string error;
};

// The path and body are taken by value, so the coroutine keeps its own while it is suspended. The
// application is only referred to and must outlive the task.
Task<Outcome> call(const App& app, HttpMethod method, std::string path, std::optional<Json> body = {}) {
  auto response = co_await authorized_request(app, method, std::move(path), std::move(body));
  if (!response) co_return Outcome{0, {}, response.error().message()};
  auto text = co_await response->read_all();
  co_return Outcome{response->status(), text ? *text : "<" + text.error().message() + ">", {}};
}

class AuthorizedRequest : public ::testing::Test {
 protected:
  // Blocks until the outcome is there, so it does not suit tests that step in during a request.
  Outcome get_me() { return run_task(rig.runtime, call(rig.app, HttpMethod::get, "/me")); }

  BackendRig rig;
};

TEST_F(AuthorizedRequest, SignedOutSendsNothingAndSucceedsAfterASignIn) {
  EXPECT_EQ(get_me().error, "Not signed in — sign in from Settings.");
  EXPECT_TRUE(rig.backend.requests().empty());
  const auto pair = rig.sign_in();
  const Outcome me = get_me();
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(Json::parse(me.body)["email"], "ada@example.com");
  const auto sent = rig.backend.requests_to("GET", "/me");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].authorization, "Bearer " + pair.access_token);
}

TEST_F(AuthorizedRequest, ExpiredAccessTokenIsRefreshedOnceAndTheRequestRepeated) {
  const auto old_pair = rig.sign_in();
  // Only the access token expires; the refresh token still works, so the first PATCH gets a 401
  // and the refresh succeeds.
  rig.backend.expire_access_tokens();
  // A PATCH with a body is used to show that the repetition carries the body too.
  const Outcome me = run_task(rig.runtime, call(rig.app, HttpMethod::patch, "/me", Json{{"name", "Grace"}}));
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(Json::parse(me.body)["name"], "Grace");

  const auto refreshes = rig.backend.requests_to("POST", "/auth/refresh");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].json(), (Json{{"refresh_token", old_pair.refresh_token}}));
  // The expired access token is not sent along; the refresh token in the body is enough.
  EXPECT_EQ(refreshes[0].authorization, "");
  const auto patches = rig.backend.requests_to("PATCH", "/me");
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[1].body, R"({"name":"Grace"})");  // the same body, sent again

  // The new pair is in force, in memory and on disk, and nobody was signed out.
  const auto tokens = rig.state->tokens();
  ASSERT_TRUE(tokens);
  EXPECT_NE(tokens->access_token, old_pair.access_token);
  EXPECT_EQ(patches[1].authorization, "Bearer " + tokens->access_token);
  EXPECT_TRUE(rig.backend.access_token_valid(tokens->access_token));
  // The file may be written after the request has returned, so it is compared only once it has
  // settled.
  ASSERT_TRUE(rig.token_file_settled());
  EXPECT_EQ(rig.state->store().load(), tokens);
  EXPECT_EQ(rig.signed_out_events(), 0u);
}

TEST_F(AuthorizedRequest, RefreshAnswered401SignsOut) {
  rig.sign_in();
  rig.backend.expire_access_tokens();
  // With the refresh token revoked as well, the refresh itself is answered 401, and that ends the
  // session.
  rig.backend.revoke_refresh_tokens();
  EXPECT_EQ(get_me().error, "Please sign in again.");
  EXPECT_FALSE(rig.state->tokens());
  ASSERT_TRUE(rig.token_file_settled());
  EXPECT_FALSE(std::filesystem::exists(rig.tokens_path()));
  EXPECT_EQ(rig.signed_out_events(), 1u);
  const auto event = rig.shell.events_named("auth:signed-out").at(0);
  EXPECT_FALSE(event.target);  // to every window
  EXPECT_TRUE(event.payload.is_null());
}

TEST_F(AuthorizedRequest, RefreshFailingOtherwiseKeepsThePair) {
  const auto pair = rig.sign_in();
  rig.backend.expire_access_tokens();
  // A 500 does not say that the refresh token is invalid, so the pair is kept and the backend's
  // message is passed on in brackets.
  rig.backend.inject(Fault::reply(500, R"({"message":"database down"})", "/auth/refresh"));
  EXPECT_EQ(get_me().error,
            "Couldn't reach the backend to refresh your session — try again. "
            "(Backend error (500 Internal Server Error): database down)");

  // A 200 whose body breaks off counts as a failed refresh too, not as a sign-out.
  rig.backend.inject(Fault::cut(R"({"access_token":"x")", "/auth/refresh"));
  EXPECT_EQ(get_me().error,
            "Couldn't reach the backend to refresh your session — try again. (error decoding response body)");

  // The old pair stays in force and is used again by the next request, which refreshes for real.
  EXPECT_EQ(rig.state->tokens(), (AuthTokens{pair.access_token, pair.refresh_token}));
  EXPECT_EQ(rig.state->store().load(), rig.state->tokens());
  EXPECT_EQ(rig.signed_out_events(), 0u);
  EXPECT_EQ(get_me().status, 200);
  // The last request must not carry the old access token, which shows that a refresh took place
  // this time.
  EXPECT_EQ(rig.backend.requests_to("GET", "/me").back().authorization.find(pair.access_token),
            std::string::npos);
}

TEST_F(AuthorizedRequest, A401OnTheRepetitionSignsOutAfterExactlyOneRefresh) {
  rig.sign_in();
  // One fault for the first request and one for its repetition. The refresh between them is not
  // faulted and succeeds, yet the second 401 still ends the session instead of starting another
  // refresh.
  rig.backend.inject(Fault::unauthorized("/me"));
  rig.backend.inject(Fault::unauthorized("/me"));
  EXPECT_EQ(get_me().error, "Please sign in again.");
  EXPECT_EQ(rig.backend.count("POST", "/auth/refresh"), 1u);
  EXPECT_EQ(rig.backend.count("GET", "/me"), 2u);
  EXPECT_FALSE(rig.state->tokens());
  ASSERT_TRUE(rig.token_file_settled());
  EXPECT_FALSE(std::filesystem::exists(rig.tokens_path()));
  EXPECT_EQ(rig.signed_out_events(), 1u);
}

TEST_F(AuthorizedRequest, ErrorRepliesBecomeTheBackendsMessage) {
  rig.sign_in();
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // The text comes from error.message, a top-level message or a plain error string, and is
  // "request failed" if none is found. When both messages are there, the nested one wins: "a" over
  // "b". The 4xx replies here give the bare text, while the 5xx ones and the 304 put the status in
  // front. A 401 is left out because it would start a refresh.
  const std::vector<Case> cases = {
      {404, R"({"error":{"message":"no such thing"}})", "no such thing"},
      {422, R"({"message":"name too long"})", "name too long"},
      {400, R"({"error":"bad input"})", "bad input"},
      {400, R"({"error":{"code":7}})", "request failed"},
      {403, R"({"message":"forbidden here"})", "forbidden here"},
      {429, R"({"error":{"message":"slow down"}})", "slow down"},
      {409, "", "request failed"},
      {500, R"({"error":{"message":"a"},"message":"b"})", "Backend error (500 Internal Server Error): a"},
      {502, R"({"message":"upstream"})", "Backend error (502 Bad Gateway): upstream"},
      {503, "<html><body>down</body></html>", "Backend error (503 Service Unavailable): request failed"},
      {599, R"({"error":"odd"})", "Backend error (599 <unknown status code>): odd"},
      {304, "", "Backend error (304 Not Modified): request failed"},
  };
  for (const auto& c : cases) {
    // Each fault is used up by the request that follows, so no case affects the next.
    rig.backend.inject(Fault::reply(c.status, c.body, "/me"));
    EXPECT_EQ(get_me().error, c.message) << c.status << " " << c.body;
  }
  // None of these statuses, 403 included, leads to a refresh or costs the user the session.
  EXPECT_EQ(rig.backend.count("POST", "/auth/refresh"), 0u);
  EXPECT_TRUE(rig.state->tokens());
}

TEST(AuthorizedRequestUrls, TrailingSlashesAreDroppedAndABadUrlCannotReachTheBackend) {
  // Builds its own rig, as the fixture's has no address suffix. All three slashes must go, or the
  // request below would not arrive as plain "/usage".
  BackendRig rig(BackendRigOptions{.base_url_suffix = "///"});
  rig.sign_in();
  EXPECT_EQ(backend_base_url(rig.app), rig.backend.base_url());
  EXPECT_EQ(website_base_url(rig.app), rig.backend.base_url() + "/site");
  EXPECT_EQ(run_task(rig.runtime, call(rig.app, HttpMethod::get, "/usage")).status, 200);
  EXPECT_EQ(rig.backend.requests().at(0).target, "/usage");

  // The first text is no URL at all; the second is one, but not for HTTP. Both must fail as an
  // unreachable backend.
  for (const std::string url : {"not a url", "file:///etc/passwd"}) {
    AppConfig config = rig.settings->get();
    config.backend_url = url;
    rig.settings->replace(config);
    const Outcome outcome = run_task(rig.runtime, call(rig.app, HttpMethod::get, "/me"));
    EXPECT_TRUE(outcome.error.starts_with("cannot reach backend: ")) << outcome.error;
    // Some reason has to follow the prefix.
    EXPECT_GT(outcome.error.size(), std::string("cannot reach backend: ").size());
  }
}

TEST_F(AuthorizedRequest, ASignOutDuringASlowRefreshStaysSignedOut) {
  rig.sign_in();
  rig.backend.expire_access_tokens();
  // Holds back the refresh reply, so that the sign-out falls between the refresh request and its
  // answer.
  rig.backend.inject(Fault::stall_until_released("/auth/refresh"));
  // Returns at once with a future, leaving the test's thread free to sign out meanwhile.
  auto pending =
      asio::co_spawn(rig.runtime.executor(), call(rig.app, HttpMethod::get, "/me"), asio::use_future);
  // Without this wait the sign-out could come before the refresh had started, and the race would
  // not be tested.
  ASSERT_TRUE(rig.backend.wait_for_requests("POST", "/auth/refresh"));

  rig.put_tokens(std::nullopt);  // the user signs out while the refresh is on its way
  EXPECT_FALSE(std::filesystem::exists(rig.tokens_path()));
  rig.backend.release_stalls();

  // The limit turns a request that never ends into a failed test instead of a hang.
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(pending.get().error, "Please sign in again.");
  EXPECT_FALSE(rig.state->tokens());
  // The file is looked at again because the late pair could have been written after the sign-out
  // removed it.
  ASSERT_TRUE(rig.token_file_settled());
  EXPECT_FALSE(std::filesystem::exists(rig.tokens_path()));
  EXPECT_EQ(rig.backend.count("GET", "/me"), 1u);  // not repeated with the late pair
  // The sign-out and the refresh that came too late make one event together, not two.
  EXPECT_EQ(rig.signed_out_events(), 1u);
}

TEST_F(AuthorizedRequest, ConcurrentRequestsMeeting401ShareOneRefresh) {
  rig.sign_in();
  rig.backend.expire_access_tokens();
  rig.backend.inject(Fault::stall_until_released("/auth/refresh"));
  std::vector<std::future<Outcome>> pending;
  for (const char* path : {"/me", "/usage", "/memory", "/conversations"}) {
    pending.push_back(
        asio::co_spawn(rig.runtime.executor(), call(rig.app, HttpMethod::get, path), asio::use_future));
  }
  ASSERT_TRUE(rig.backend.wait_for_requests("POST", "/auth/refresh"));
  // Every request has met its 401 before the refresh is let through.
  for (const char* path : {"/me", "/usage", "/memory", "/conversations"}) {
    // Shows only that the backend received the request, not that its 401 was handled, hence the
    // pause after the loop.
    ASSERT_TRUE(rig.backend.wait_for_requests("GET", path));
  }
  std::this_thread::sleep_for(50ms);  // let the 401 replies reach their requests
  rig.backend.release_stalls();
  for (auto& outcome : pending) {
    ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
    // Each request must succeed with the new token, including those that did not send the refresh
    // themselves.
    EXPECT_EQ(outcome.get().status, 200);
  }
  // The refresh token rotates: a second refresh with the same token would have signed the user out.
  EXPECT_EQ(rig.backend.count("POST", "/auth/refresh"), 1u);
  EXPECT_EQ(rig.signed_out_events(), 0u);
}

TEST_F(AuthorizedRequest, MultipartRequestsRebuildTheirFormForTheRepetition) {
  rig.sign_in();
  rig.backend.expire_access_tokens();
  // Only one reply is queued, and the outcome below still gets it, so the upload refused with a
  // 401 does not use it up.
  rig.backend.push_reply(testing::ModelEndpoint::transcription, testing::ModelReply::transcript("hi"));
  int built = 0;
  // The lambda's captures live in a temporary that lasts until the end of this statement. That is
  // enough because run_task finishes the coroutine within it; a task kept for later would refer to
  // a closure that is gone.
  const auto outcome = run_task(rig.runtime, [&]() -> Task<Outcome> {
    auto response = co_await authorized_multipart_request(rig.app, "/v1/audio/transcriptions", [&] {
      // Counts the calls of the form builder: one for the refused upload and one for the
      // repetition, so two in all.
      ++built;
      return std::vector<MultipartPart>{{"file", "recording.wav", "audio/wav", "RIFF...."}};
    });
    if (!response) co_return Outcome{0, {}, response.error().message()};
    auto body = co_await response->read_all();
    co_return Outcome{response->status(), body ? *body : body.error().message(), {}};
  }());
  EXPECT_EQ(outcome.body, R"({"text":"hi"})");
  EXPECT_EQ(built, 2);
  const auto uploads = rig.backend.requests_to("POST", "/v1/audio/transcriptions");
  ASSERT_EQ(uploads.size(), 2u);
  // The second upload has the full content again, not a form emptied by the first.
  EXPECT_EQ(uploads[1].files.at(0).content, "RIFF....");
}

TEST_F(AuthorizedRequest, FetchMemoriesReadsTheListStrictly) {
  rig.sign_in();
  rig.backend.add_memory("likes tea");
  rig.backend.add_memory("works at the lab");
  auto memories = run_task(rig.runtime, fetch_memories(rig.app));
  ASSERT_TRUE(memories.ok());
  ASSERT_EQ(memories->size(), 2u);
  EXPECT_EQ((*memories)[0].content, "likes tea");
  EXPECT_EQ((*memories)[1].content, "works at the lab");

  // A body that breaks off, and one with a key given twice, fail alike.
  rig.backend.inject(Fault::cut(R"([{"id":"1","content":"x","created_at":"t"}, {"id)", "/memory"));
  rig.backend.inject(
      Fault::reply(200, R"([{"id":"1","content":"x","content":"y","created_at":"t"}])", "/memory"));
  // One round for each fault. In the first body one record is complete before the break, yet the
  // call fails as a whole instead of returning a shorter list.
  for (int i = 0; i < 2; ++i) {
    auto failed = run_task(rig.runtime, fetch_memories(rig.app));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "error decoding response body");
  }
}

}  // namespace
}  // namespace kivo
