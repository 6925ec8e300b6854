/*
 * Runs the account commands against the rig's scripted backend and checks both what they return
 * and what they leave behind. A test signs in through the rig, or leaves that out on purpose, and
 * injects its faults before the calls that are to meet them. It then runs the commands to their
 * end and reads the backend's recorded requests, the tokens and the signed-out events. A fault is
 * used up by one matching request, so faults must be injected in the order of the calls.
 */
#include <string>

#include <gtest/gtest.h>

#include "backend/account.h"
#include "support/async.h"
#include "support/backend_rig.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using testing::BackendRig;
using testing::Fault;
using testing::run_task;

// The retry delay shortened; the attempts as they are.
constexpr AuthStatusTimings kQuickRetries{kAuthStatusAttempts, 20ms};

// GoogleTest builds a new fixture for each test, so tokens, recorded requests and event counts
// start afresh.
class AccountCommands : public ::testing::Test {
 protected:
  // Blocks the test's thread until the task has finished, so the backend's records can be read
  // right after it.
  template <typename T>
  T run(Task<T> task) {
    return run_task(rig.runtime, std::move(task));
  }
  // Empty both when signed out and when the attempts ran out; tests tell these apart by the
  // request count and the tokens.
  std::optional<AccountInfo> status() { return run(auth_status(rig.app, kQuickRetries)); }
  // Counts attempts that met an injected fault as well as those answered normally.
  std::size_t me_requests() const { return rig.backend.count("GET", "/me"); }
  // Changes one field in a copy of the settings and puts the whole record back, so the others keep
  // their values. Nothing restores the old address afterwards.
  void point_backend_at(std::string url) {
    AppConfig config = rig.settings->get();
    config.backend_url = std::move(url);
    rig.settings->replace(config);
  }

  BackendRig rig;
};

// The message of a failed call, or "<ok>".
template <typename T>
std::string failure(const Result<T>& result) {
  // Drops the value of a success, so results of different types can be compared as one list of
  // texts.
  return result ? "<ok>" : result.error().message();
}

TEST_F(AccountCommands, AccountUsageAndRenameAnswerTheBackendsRecords) {
  // Only the two reset times are pinned, because the whole record is compared as text below.
  OrderedJson fixed = rig.backend.account();
  fixed["usage"]["session"]["resets_at"] = "2030-01-01T05:00:00Z";
  fixed["usage"]["weekly"]["resets_at"] = "2030-01-07T00:00:00Z";
  rig.backend.set_account(fixed);
  const auto pair = rig.sign_in();
  const auto account = run(fetch_account(rig.app));
  ASSERT_TRUE(account) << account.error().message();
  // Comparing the dump also fixes the order of the keys and the number format: 40.0 must not
  // become 40.
  EXPECT_EQ(OrderedJson(*account).dump(),
            R"({"email":"ada@example.com","name":"Ada","plan":{"id":"free","name":"Free"},"usage":)"
            R"({"session":{"pct_used":12.5,"resets_at":"2030-01-01T05:00:00Z"},)"
            R"("weekly":{"pct_used":40.0,"resets_at":"2030-01-07T00:00:00Z"}}})");

  const auto usage = run(fetch_usage(rig.app));
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->weekly.pct_used, 40.0);
  EXPECT_EQ(rig.backend.requests_to("GET", "/usage").at(0).authorization, "Bearer " + pair.access_token);

  // The name goes out exactly as given, also when empty.
  for (const std::string name : {" Grace Hopper ", ""}) {
    const auto renamed = run(update_account_name(rig.app, name));
    ASSERT_TRUE(renamed) << renamed.error().message();
    EXPECT_EQ(renamed->name, name);
    // The second round leaves two PATCH requests on record, so the latest one is read.
    EXPECT_EQ(rig.backend.requests_to("PATCH", "/me").back().json(), (Json{{"name", name}}));
  }
}

TEST_F(AccountCommands, FailuresPassTheirMessagesThrough) {
  // A braced list is evaluated from left to right, so the calls go out as account, usage, rename.
  // The faults below rely on that order.
  const auto all_three = [&]() {
    return std::vector<std::string>{failure(run(fetch_account(rig.app))), failure(run(fetch_usage(rig.app))),
                                    failure(run(update_account_name(rig.app, "x")))};
  };
  using Texts = std::vector<std::string>;
  const std::string not_signed_in = "Not signed in — sign in from Settings.";
  EXPECT_EQ(all_three(), Texts(3, not_signed_in));
  EXPECT_TRUE(rig.backend.requests().empty());

  rig.sign_in();
  const std::string body_error = "error decoding response body";
  // Both the fetch and the rename go to "/me", so the incomplete record meets the fetch and the
  // cut-off body the rename. The usage reply gives its percentage as a string, which is not
  // converted.
  rig.backend.inject(Fault::reply(200, R"({"email":"a@b.c","plan":{"id":"p"}})", "/me"));
  rig.backend.inject(Fault::reply(200, R"({"session":{"pct_used":"42","resets_at":"x"}})", "/usage"));
  rig.backend.inject(Fault::cut(R"({"email":)", "/me"));
  EXPECT_EQ(all_three(), Texts(3, body_error));

  // These faults name no path and are taken in call order: 500 by the account, 429 by the usage,
  // 422 by the rename. Only the 500 gets the status in front of its message.
  rig.backend.inject(Fault::reply(500, R"({"error":{"message":"database down"}})"));
  rig.backend.inject(Fault::reply(429, R"({"message":"slow down"})"));
  rig.backend.inject(Fault::reply(422, R"({"error":"name too long"})"));
  EXPECT_EQ(all_three(), (Texts{"Backend error (500 Internal Server Error): database down", "slow down",
                                "name too long"}));

  point_backend_at("http://127.0.0.1:1");
  // Only the prefix is compared, as the rest describes the connection failure.
  for (const auto& text : all_three())
    EXPECT_TRUE(text.starts_with("cannot reach backend: ")) << text;
}

TEST_F(AccountCommands, AuthStatusWithoutTokensIsNullAndSendsNothing) {
  EXPECT_FALSE(status());
  EXPECT_TRUE(rig.backend.requests().empty());
}

TEST_F(AccountCommands, AuthStatusRetriesUntilTheAccountComes) {
  rig.sign_in();
  // Two faults use up two attempts and the third gets the account, hence three requests.
  rig.backend.inject(Fault::reply(502, "", "/me"));
  rig.backend.inject(Fault::reply(502, "", "/me"));
  const auto account = status();
  ASSERT_TRUE(account);
  EXPECT_EQ(account->email, "ada@example.com");
  EXPECT_EQ(me_requests(), 3u);
}

TEST_F(AccountCommands, AuthStatusGivesUpAfterFourAttemptsAndKeepsTheTokens) {
  const auto pair = rig.sign_in();
  // One fault more than the four attempts: a fifth attempt would fail too and show up in the
  // count.
  for (int i = 0; i < 5; ++i)
    rig.backend.inject(Fault::reply(500, "", "/me"));
  EXPECT_FALSE(status());
  EXPECT_EQ(me_requests(), 4u);
  EXPECT_EQ(rig.state->tokens()->access_token, pair.access_token);

  // An unreachable backend is treated like a failing one: no account, but the session stays.
  point_backend_at("http://127.0.0.1:1");
  EXPECT_FALSE(status());
  EXPECT_EQ(rig.state->tokens()->access_token, pair.access_token);
  EXPECT_EQ(rig.signed_out_events(), 0u);
}

TEST_F(AccountCommands, AuthStatusStopsAtOnceWhenTheSessionEnded) {
  rig.sign_in();
  // Both steps are needed: with a valid refresh token, the expired access token would just be
  // renewed.
  rig.backend.expire_access_tokens();
  rig.backend.revoke_refresh_tokens();
  EXPECT_FALSE(status());
  EXPECT_EQ(me_requests(), 1u);
  EXPECT_FALSE(rig.state->tokens());
  EXPECT_EQ(rig.signed_out_events(), 1u);
}

TEST_F(AccountCommands, LogoutRevokesTheRefreshTokenAndSignsOut) {
  // Keeps a copy of the pair, since the state no longer has it after the logout.
  const auto pair = rig.sign_in();
  ASSERT_TRUE(run(auth_logout(rig.app)));
  const auto logouts = rig.backend.requests_to("POST", "/auth/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].authorization, "");
  EXPECT_EQ(logouts[0].json(), (Json{{"refresh_token", pair.refresh_token}}));
  EXPECT_FALSE(rig.backend.refresh_token_valid(pair.refresh_token));
  EXPECT_FALSE(rig.state->tokens());
  // Checked without waiting for the file to settle, so it must be gone when the command returns.
  EXPECT_FALSE(std::filesystem::exists(rig.tokens_path()));
  EXPECT_EQ(rig.signed_out_events(), 1u);
}

TEST_F(AccountCommands, LogoutSignsOutWhateverTheBackendSays) {
  // Without a refresh token nothing is sent, and the windows are told all the same.
  ASSERT_TRUE(run(auth_logout(rig.app)));
  EXPECT_TRUE(rig.backend.requests().empty());
  EXPECT_EQ(rig.signed_out_events(), 1u);

  for (const Fault& fault :
       {Fault::reply(500, "oops", "/auth/logout"), Fault::unauthorized("/auth/logout")}) {
    // Each logout drops the tokens, so every round needs a new sign-in to have something to
    // revoke.
    rig.sign_in();
    rig.backend.inject(fault);
    ASSERT_TRUE(run(auth_logout(rig.app)));
    EXPECT_FALSE(rig.state->tokens());
  }
  rig.sign_in();
  point_backend_at("http://127.0.0.1:1");
  ASSERT_TRUE(run(auth_logout(rig.app)));
  EXPECT_FALSE(rig.state->tokens());
  // One event from the signed-out logout, two from the loop and one from the unreachable backend.
  EXPECT_EQ(rig.signed_out_events(), 4u);
}

}  // namespace
}  // namespace kivo
