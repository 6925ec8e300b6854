/*
 * Runs the save_memory tool against a test backend and checks both its result and the requests
 * that arrived there. The tests go through save(), which runs the asynchronous call on the rig's
 * runtime and returns its outcome. A save can succeed only after the rig has signed in.
 */
#include <gtest/gtest.h>

#include "agent/own_tools.h"
#include "support/async.h"
#include "support/backend_rig.h"

namespace kivo::testing {
namespace {

class SaveMemoryTest : public ::testing::Test {
 protected:
  Result<Json> save(Json args) { return run_task(rig.runtime, save_memory(rig.app, std::move(args))); }

  BackendRig rig;
};

TEST_F(SaveMemoryTest, StoresTheTrimmedFactOnTheBackend) {
  rig.sign_in();
  const auto result = save({{"content", "  prefers replies in German \n"}});
  ASSERT_TRUE(result.ok()) << result.error().chain();
  EXPECT_EQ(result->dump(), R"({"saved":true})");
  const auto memories = rig.backend.memories();
  ASSERT_EQ(memories.size(), 1u);
  EXPECT_EQ(memories[0]["content"], "prefers replies in German");
  // The request body is checked besides the stored memory, to show that the trimming happens
  // before sending and is not the backend's work.
  const auto posts = rig.backend.requests_to("POST", "/memory");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].json().dump(), R"({"content":"prefers replies in German"})");
}

TEST_F(SaveMemoryTest, FailuresBecomeTheToolsMessage) {
  // Nobody is signed in yet, but the content error is what comes back: the argument is checked
  // before the sign-in, and no request is sent.
  EXPECT_EQ(save({{"content", " \t"}}).error().message(), "save_memory requires a non-empty 'content'");
  EXPECT_EQ(save({{"content", 3}}).error().message(), "save_memory requires a non-empty 'content'");
  EXPECT_TRUE(rig.backend.requests_to("POST", "/memory").empty());

  // Not signed in.
  EXPECT_EQ(save({{"content", "x"}}).error().message(), "Not signed in — sign in from Settings.");

  rig.sign_in();
  // A success status is not enough; a 200 reply whose body lacks the expected form still counts as
  // a failure.
  rig.backend.inject(Fault::reply(200, R"({"id": 5})", "/memory"));
  EXPECT_EQ(save({{"content", "x"}}).error().message(), "error decoding response body");
  rig.backend.inject(Fault::reply(500, R"({"detail": "database down"})", "/memory"));
  const auto failed = save({{"content", "x"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().message().starts_with("Backend error (500 Internal Server Error)"))
      << failed.error().message();
}

}  // namespace
}  // namespace kivo::testing
