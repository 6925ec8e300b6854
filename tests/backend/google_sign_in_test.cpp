/*
 * Runs the whole Google sign-in against the rig's backend and a scripted browser, over real
 * loopback connections. The flow asks the backend for a page, opens it, waits on a local listener
 * for the browser to come back, checks the state, trades the code for tokens and then fetches the
 * account. The tests break this chain at different points and look at what is left: exchange
 * requests, tokens in force, and whether the listener's port still accepts connections. Faults and
 * preludes must be set before sign_in(), which blocks until the flow ends; what the browser saw is
 * collected afterwards.
 */
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/account.h"
#include "backend/google_sign_in.h"
#include "backend/sign_in_callback.h"
#include "support/async.h"
#include "support/backend_rig.h"
#include "support/fake_browser.h"
#include "support/log_capture.h"
#include "support/raw_tcp.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using testing::BackendRig;
using testing::FakeBrowser;
using testing::Fault;
using testing::LogCapture;
using testing::port_of;
using testing::raw_exchange;
using testing::RawConnection;
using testing::redirect_uri_of;
using testing::run_task;

class GoogleSignIn : public ::testing::Test {
 protected:
  // The 20 s default is far longer than a working run needs. It keeps a broken one from hanging,
  // while a test about the deadline passes its own value.
  Result<AccountInfo> sign_in(Clock::duration timeout = 20s) {
    return run_task(rig.runtime, run_google_sign_in(rig.app, timeout));
  }
  std::string site() const { return rig.backend.base_url() + "/site"; }
  // Zero means that no code was sent to be traded for tokens, which is how the tests show that a
  // flow stopped before that step.
  std::size_t exchanges() const { return rig.backend.count("POST", "/auth/google/exchange"); }

  // The one visit the browser made, after the sign-in ended.
  FakeBrowser::Visit visit() {
    const auto visits = browser.wait_visits();
    EXPECT_EQ(visits.size(), 1u);
    // EXPECT_EQ doesn't leave the function, so an empty list is handled here; calling front() on
    // it would be undefined.
    return visits.empty() ? FakeBrowser::Visit{} : visits.front();
  }

  // Must stay above browser, which is built from its shell.
  BackendRig rig;
  FakeBrowser browser{rig.shell};
};

TEST_F(GoogleSignIn, StoresTheTokensAndAnswersTheAccount) {
  const auto account = sign_in();
  ASSERT_TRUE(account) << account.error().message();
  EXPECT_EQ(account->email, "ada@example.com");
  EXPECT_EQ(account->name, "Ada");

  // The backend was told where to send the browser back, without a bearer token.
  const auto starts = rig.backend.requests_to("POST", "/auth/google/start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].authorization, "");
  const std::string redirect_uri = starts[0].json()["redirect_uri"].get<std::string>();
  EXPECT_TRUE(redirect_uri.starts_with("http://127.0.0.1:")) << redirect_uri;
  EXPECT_EQ(redirect_uri.find('/', 7), std::string::npos) << "no path, no trailing slash";

  // The browser opened the backend's page, came back to the listener and was sent on to the website.
  const auto visit = this->visit();
  EXPECT_EQ(rig.shell.opened_urls(), std::vector<std::string>{visit.opened});
  // The first hop is the backend's page and the second is the listener, which is why the second
  // address starts with the redirect URI.
  ASSERT_EQ(visit.hops.size(), 2u);
  EXPECT_EQ(visit.hops[0].status, 302);
  EXPECT_TRUE(visit.hops[1].url.starts_with(redirect_uri + "/?state=")) << visit.hops[1].url;
  EXPECT_EQ(visit.hops[1].status, 302);
  EXPECT_EQ(visit.hops[1].location, site() + "/auth/success");

  // The code was traded once, and the pair is in force in memory and in the file.
  const auto exchange = rig.backend.requests_to("POST", "/auth/google/exchange");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].authorization, "");
  const std::string callback = visit.hops[1].url;  // ".../?state={state}&code={code}"
  // Both "state=" and "&code=" are 6 characters long. In "/?state=ab&code=xy" state_at points at
  // "a", code_at - state_at is 2 and gives "ab", and code_at + 6 points at "xy". The pieces are
  // compared undecoded, which holds as long as neither value contains a character that has to be
  // escaped.
  const auto state_at = callback.find("state=") + 6;
  const auto code_at = callback.find("&code=");
  EXPECT_EQ(exchange[0].json(), (Json{{"state", callback.substr(state_at, code_at - state_at)},
                                      {"code", callback.substr(code_at + 6)}}));
  const auto tokens = rig.state->tokens();
  ASSERT_TRUE(tokens);
  EXPECT_TRUE(rig.backend.access_token_valid(tokens->access_token));
  // The saved pair must equal the one in memory, or a restart would bring back other tokens than
  // those in use.
  EXPECT_EQ(rig.state->store().load(), tokens);
  const auto me = rig.backend.requests_to("GET", "/me");
  ASSERT_EQ(me.size(), 1u);
  // The account was fetched with the access token just received, so the tokens are in place before
  // that request.
  EXPECT_EQ(me[0].authorization, "Bearer " + tokens->access_token);
  EXPECT_EQ(rig.signed_out_events(), 0u);

  // The listener is gone.
  EXPECT_FALSE(RawConnection::connect(port_of(redirect_uri)));
}

// The third error, "a b/c", holds characters that are escaped in an address. Its message shows
// that the text arrives decoded, while the website gets just the word "error" for it.
TEST_F(GoogleSignIn, ADeclinedOrFailedSignInIsRedirectedWithItsStatusAndKeepsThePairInForce) {
  const struct {
    std::string error;
    std::string status;
    std::string message;
  } cases[] = {
      {"access_denied", "cancelled", "Sign-in was cancelled."},
      {"server_error", "error", "Google sign-in failed: server_error"},
      {"a b/c", "error", "Google sign-in failed: a b/c"},
  };
  // Signed in beforehand, so that a failed attempt which replaced or cleared the tokens would show
  // at the end.
  const auto before = rig.sign_in();
  for (const auto& c : cases) {
    rig.backend.set_google_error(c.error);
    const auto account = sign_in();
    ASSERT_FALSE(account) << c.error;
    EXPECT_EQ(account.error().message(), c.message);
    // Visits add up over the loop, so the latest one is taken here; visit() expects exactly one.
    const auto visits = browser.wait_visits();
    ASSERT_FALSE(visits.empty());
    ASSERT_EQ(visits.back().hops.size(), 2u);
    EXPECT_EQ(visits.back().hops[1].location, site() + "/auth/success?status=" + c.status);
  }
  EXPECT_EQ(exchanges(), 0u);
  EXPECT_EQ(rig.state->tokens()->access_token, before.access_token);
}

TEST_F(GoogleSignIn, ACallbackWithAnotherStateIsAnsweredButNotTraded) {
  const auto before = rig.sign_in();
  std::string reply;
  // The prelude gets the listener's port and runs before the page would be visited. Its request
  // has the form of a real callback but a state the backend did not hand out.
  browser.set_prelude([&](std::uint16_t port) {
    reply = raw_exchange(port, "GET /?state=forged&code=stolen HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return false;  // the real page is never visited
  });
  const auto account = sign_in();
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error().message(), "Sign-in could not be verified — please try again.");
  // Waiting for the browser comes before looking at reply, because the prelude may still be
  // storing it when sign_in() returns.
  browser.wait_visits();
  // The listener is not told which state to expect, so it answers any complete callback with the
  // plain success address. The mismatch is found afterwards, before the exchange.
  EXPECT_EQ(reply, loopback_redirect_reply(site() + "/auth/success"));
  EXPECT_EQ(exchanges(), 0u);
  EXPECT_EQ(rig.state->tokens()->access_token, before.access_token);
}

TEST_F(GoogleSignIn, IdleConnectionsAndAnIconRequestBeforeTheCallbackDoNotStopIt) {
  // Guards idle and icon_reply, which the prelude fills while the test's own thread is blocked in
  // sign_in(). They are declared out here so that the connections stay open until the flow has
  // ended.
  std::mutex mutex;
  std::vector<RawConnection> idle;
  std::string icon_reply;
  browser.set_prelude([&](std::uint16_t port) {
    std::lock_guard lock(mutex);
    for (int i = 0; i < 3; ++i) {
      if (auto connection = RawConnection::connect(port)) idle.push_back(std::move(*connection));
    }
    // A connection that closes without sending a byte must not be taken for the callback or end
    // the wait.
    if (auto closed = RawConnection::connect(port)) closed->close();
    icon_reply = raw_exchange(port, "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return true;
  });
  const auto account = sign_in();
  ASSERT_TRUE(account) << account.error().message();
  EXPECT_EQ(visit().hops.size(), 2u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(idle.size(), 3u);
  EXPECT_EQ(icon_reply, kLoopbackNotFoundReply);
  EXPECT_TRUE(rig.state->tokens());
}

TEST_F(GoogleSignIn, TheDeadlineEndsTheWaitWhileABrowserConnectionIdles) {
  std::optional<RawConnection> idle;
  std::uint16_t port = 0;
  browser.set_prelude([&](std::uint16_t loopback_port) {
    // The port is kept because the test needs it after the flow has failed, to see that nothing
    // listens there any more.
    port = loopback_port;
    if (auto connection = RawConnection::connect(loopback_port)) idle.emplace(std::move(*connection));
    return false;  // the user never finishes
  });
  // Short enough for a quick test, yet the start request and the prelude's connection have to fit
  // into it.
  const auto account = sign_in(400ms);
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error().message(), "Sign-in timed out — please try again.");
  browser.wait_visits();
  ASSERT_TRUE(idle);
  // An empty string, as opposed to no value, says that the listener closed the connection without
  // sending anything.
  EXPECT_EQ(idle->read_until_closed(5s), std::optional<std::string>(""));
  EXPECT_FALSE(RawConnection::connect(port));
  EXPECT_EQ(exchanges(), 0u);
  EXPECT_FALSE(rig.state->tokens());
}

TEST_F(GoogleSignIn, StartFailuresEndTheFlowBeforeTheBrowserOpens) {
  // The 500 reply is reported with its status in front, while the 422 reply's own message stands
  // alone. The third body is valid JSON but has no "state", and the fourth breaks off in the
  // middle; both end as decoding errors.
  const struct {
    Fault fault;
    std::string message;
  } cases[] = {
      {Fault::reply(500, R"({"message":"down for maintenance"})", "/auth/google/start"),
       "Backend error (500 Internal Server Error): down for maintenance"},
      {Fault::reply(422, R"({"error":{"message":"redirect_uri is not allowed"}})", "/auth/google/start"),
       "redirect_uri is not allowed"},
      {Fault::reply(200, R"({"auth_url":"http://127.0.0.1:1/"})", "/auth/google/start"),
       "error decoding response body"},
      {Fault::cut(R"({"auth_url":"x",)", "/auth/google/start"), "error decoding response body"},
  };
  for (const auto& c : cases) {
    // An injected fault answers one request, so each case brings its own and leaves nothing for
    // the next.
    rig.backend.inject(c.fault);
    const auto account = sign_in();
    ASSERT_FALSE(account) << c.message;
    EXPECT_EQ(account.error().message(), c.message);
  }
  EXPECT_TRUE(rig.shell.opened_urls().empty());
  EXPECT_FALSE(rig.state->tokens());
}

TEST_F(GoogleSignIn, AnUnreachableBackendOrAMissingBrowserIsReported) {
  AppConfig config = rig.settings->get();
  // Kept so that the second half of the test can go back to the working backend.
  const std::string backend_url = config.backend_url;
  config.backend_url = "http://127.0.0.1:1";
  rig.settings->replace(config);
  auto account = sign_in();
  ASSERT_FALSE(account);
  // The rest of the message is the system's own wording for the failed connection, so just the
  // start is compared.
  EXPECT_TRUE(account.error().message().starts_with("cannot reach backend: ")) << account.error().message();

  config.backend_url = backend_url;
  rig.settings->replace(config);
  // Here opening the page fails directly. The next test covers an opener that starts and then ends
  // with an error.
  rig.shell.fail_open_url("no browser is installed");
  account = sign_in();
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error().message(), "could not open your browser for sign-in: no browser is installed");
  EXPECT_EQ(exchanges(), 0u);
  EXPECT_FALSE(rig.state->tokens());
}

TEST_F(GoogleSignIn, AnOpenerThatEndsUnsuccessfullyEndsTheSignInAtOnceAndTheAddressIsLogged) {
  const auto before = rig.sign_in();
  // The opener starts, but the browser it hands the page to refuses to run and never visits it.
  browser.set_prelude([](std::uint16_t) { return false; });
  rig.shell.fail_opener("xdg-open ended with status 4");
  LogCapture log;
  // With five minutes to go, the end can't come from the deadline; it has to come from the
  // opener's failure.
  const auto account = sign_in(std::chrono::minutes(5));
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error().message(),
            "could not open your browser for sign-in: xdg-open ended with status 4");
  EXPECT_EQ(exchanges(), 0u);
  EXPECT_EQ(rig.state->tokens()->access_token, before.access_token);
  const auto opened = rig.shell.opened_urls();
  ASSERT_EQ(opened.size(), 1u);
  // The list is compared whole, so the flow must log this one line and nothing else. LogCapture is
  // created before sign_in() to catch it.
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "[backend] opening the sign-in page in the browser: " + opened.front() + "\n"});
  // The listener is gone.
  EXPECT_FALSE(RawConnection::connect(port_of(redirect_uri_of(opened.front()))));
}

TEST_F(GoogleSignIn, ARefusedExchangeStoresNothing) {
  rig.backend.inject(Fault::reply(400, R"({"error":"invalid sign-in code"})", "/auth/google/exchange"));
  const auto account = sign_in();
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error().message(), "invalid sign-in code");
  // The browser is sent on before the code is traded, so it has already gone to the success page
  // when the exchange is refused.
  EXPECT_EQ(visit().hops.back().location, site() + "/auth/success");
  EXPECT_FALSE(rig.state->tokens());
  // Neither memory nor the file may hold a pair after this failure.
  EXPECT_FALSE(rig.state->store().load());
}

TEST_F(GoogleSignIn, AFailedAccountFetchKeepsTheNewTokens) {
  rig.backend.inject(Fault::reply(503, "<html>busy</html>", "/me", "text/html"));
  const auto account = sign_in();
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error().message(), "Backend error (503 Service Unavailable): request failed");
  // The tokens are stored before the account is fetched, so an error in that last step leaves the
  // user signed in although sign_in() reports a failure.
  ASSERT_TRUE(rig.state->tokens());
  // The fault was used up by the first fetch, so this call reaches the real account with the
  // stored tokens.
  const auto status = run_task(rig.runtime, auth_status(rig.app));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->email, "ada@example.com");
}

}  // namespace
}  // namespace kivo
