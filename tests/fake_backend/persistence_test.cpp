// The local backend's data kept in its SQLite file: what one backend answered for is there for the next,
// also after a kill -9; without a file every backend starts clean; a file it cannot read is refused and
// left as it was. And the reset times of the default account's usage lie near ahead.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/fake_backend.h"
#include "support/fake_backend_store.h"
#include "support/http_exchange.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::FakeBackendOptions;
using testing::http_exchange;
using testing::http_request;

// All backends of a test share one path inside the temporary folder, which is how data passes from
// one to the next.
class FakeBackendData : public ::testing::Test {
 protected:
  // Returned by pointer so that a test can end one backend and open the next on the same file at a
  // chosen moment.
  std::unique_ptr<FakeBackend> start() {
    return std::make_unique<FakeBackend>(FakeBackendOptions{.database_path = file.string()});
  }
  // Takes the backend as an argument because a test here may run several in turn, each with its
  // own address.
  testing::HttpExchange call(const FakeBackend& backend, HttpMethod method, const std::string& path,
                             std::string bearer = {}, std::optional<std::string> body = std::nullopt) {
    return http_exchange(runtime,
                         http_request(method, backend.base_url() + path, std::move(bearer), std::move(body)));
  }

  // Declared before the file path, whose initialiser uses it.
  testing::TempDir dir;
  // In a folder that does not exist yet, as on a first run.
  std::filesystem::path file = dir / "data" / "com.vandrel.kivo" / "local-backend.sqlite3";
  Runtime runtime;
};

TEST_F(FakeBackendData, ANewBackendOnTheSameFileFindsWhatTheLastOneAnsweredFor) {
  // A text that would break a statement built by splicing it in is kept as it is.
  const std::string awkward = "it's \"quoted\"'); DROP TABLE memories; --";
  // Filled in by the first backend and checked against the second: an access and a refresh token
  // that must still hold, two refresh tokens that must not, and the id of a deleted memory.
  std::string kept_access, refreshed_away, logged_out, kept_refresh, forgotten;
  {
    auto backend = start();
    const auto first = backend->issue_tokens();
    kept_access = first.access_token;
    refreshed_away = first.refresh_token;
    // This spends the first refresh token, so the file has to remember a withdrawal as well as the
    // token that replaced it.
    const auto refreshed = call(*backend, HttpMethod::post, "/auth/refresh", {},
                                Json{{"refresh_token", first.refresh_token}}.dump());
    ASSERT_EQ(refreshed.status, 200);
    kept_refresh = Json::parse(refreshed.body)["refresh_token"];
    const auto second = backend->issue_tokens();
    logged_out = second.refresh_token;
    EXPECT_EQ(call(*backend, HttpMethod::post, "/auth/logout", {}, Json{{"refresh_token", logged_out}}.dump())
                  .status,
              204);

    EXPECT_EQ(call(*backend, HttpMethod::patch, "/me", kept_access, R"({"name":"Ada King"})").status, 200);
    // Stored only to be deleted below, so that the second backend shows whether deletions are kept
    // too.
    forgotten = Json::parse(
        call(*backend, HttpMethod::post, "/memory", kept_access, R"({"content":"gone"})").body)["id"];
    EXPECT_EQ(
        call(*backend, HttpMethod::post, "/memory", kept_access, Json{{"content", awkward}}.dump()).status,
        200);
    EXPECT_EQ(call(*backend, HttpMethod::post, "/memory", kept_access, R"({"content":"likes tea"})").status,
              200);
    EXPECT_EQ(call(*backend, HttpMethod::del, "/memory/" + forgotten, kept_access).status, 204);
    const auto body = [](const std::string& title) {
      return Json{
          {"title", title}, {"status", "done"}, {"llm_messages", {1}}, {"transcript", {{{"type", "done"}}}}}
          .dump();
    };
    EXPECT_EQ(call(*backend, HttpMethod::put, "/conversations/run-1", kept_access, body("first")).status,
              204);
    // The awkward text is used as a title as well, so both the memory and the conversation storage
    // have to take it unchanged.
    EXPECT_EQ(call(*backend, HttpMethod::put, "/conversations/run-2", kept_access, body(awkward)).status,
              204);
    EXPECT_EQ(call(*backend, HttpMethod::put, "/conversations/run-3", kept_access, body("third")).status,
              204);
    // Stored again: now the most recent.
    EXPECT_EQ(
        call(*backend, HttpMethod::put, "/conversations/run-1", kept_access, body("first, again")).status,
        204);
    EXPECT_EQ(call(*backend, HttpMethod::del, "/conversations/run-3", kept_access).status, 204);
  }

  auto backend = start();
  // The access token comes from the pair whose refresh token was traded in; refreshing does not
  // end it, and neither does the restart.
  EXPECT_TRUE(backend->access_token_valid(kept_access));
  EXPECT_TRUE(backend->refresh_token_valid(kept_refresh));
  EXPECT_FALSE(backend->refresh_token_valid(refreshed_away));
  EXPECT_FALSE(backend->refresh_token_valid(logged_out));
  EXPECT_EQ(Json::parse(call(*backend, HttpMethod::get, "/me", kept_access).body)["name"], "Ada King");
  const Json memories = Json::parse(call(*backend, HttpMethod::get, "/memory", kept_access).body);
  // Three memories were stored and one deleted. The remaining two come back in the order they were
  // added.
  ASSERT_EQ(memories.size(), 2u);
  EXPECT_EQ(memories[0]["content"], awkward);
  EXPECT_EQ(memories[1]["content"], "likes tea");
  const Json list = Json::parse(call(*backend, HttpMethod::get, "/conversations", kept_access).body);
  ASSERT_EQ(list.size(), 2u);
  // Run-1 was stored first but again after run-2, so it leads the list with its new title. Run-3
  // was deleted and is missing.
  EXPECT_EQ(list[0]["id"], "run-1");
  EXPECT_EQ(list[0]["title"], "first, again");
  EXPECT_EQ(list[1]["title"], awkward);
  EXPECT_EQ(
      Json::parse(call(*backend, HttpMethod::get, "/conversations/run-2", kept_access).body)["llm_messages"],
      Json::array({1}));

  // Only the owner may read it: it holds the tokens.
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner on
  // the file, and the owner alone on its folder.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// No path is given to these backends, so the second must know neither the token nor the memory of
// the first, and nothing may appear at the fixture's path.
TEST_F(FakeBackendData, WithoutAFileEveryBackendStartsClean) {
  std::string token;
  {
    FakeBackend backend;
    token = backend.issue_tokens().access_token;
    backend.add_memory("likes tea");
  }
  FakeBackend backend;
  EXPECT_FALSE(backend.access_token_valid(token));
  EXPECT_TRUE(backend.memories().empty());
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(FakeBackendData, AFileThatCannotBeReadIsRefusedAndLeftAsItWas) {
  // The folder is made by hand here because the foreign file has to be in place before the backend
  // starts.
  std::filesystem::create_directories(file.parent_path());
  testing::write_text_file(file, "this is not a database, but someone's notes\n");
  try {
    // Opening must throw. If it returns, the next line records the failure, since no exception
    // would then reach the handler.
    start();
    ADD_FAILURE() << "a file that is not a database was taken";
  } catch (const std::runtime_error& error) {
    // The message has to name the path, so that the reader learns which file was refused.
    EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
  }
  EXPECT_EQ(testing::read_text_file(file), "this is not a database, but someone's notes\n");
}

// The backend as a program, killed with SIGKILL right after it answered: the next one has the data.
TEST_F(FakeBackendData, AKilledBackendLosesNothingItAnsweredFor) {
  const char* env_build_dir = std::getenv("KIVO_BUILD_DIR");
  const std::string build_dir =
      env_build_dir ? env_build_dir : std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  // Starts the built program on the fixture's file. Both runs use it, so the second differs from
  // the first only in what the file already holds.
  const auto run_program = [&] {
    auto program = testing::ChildProcess::start(
        {build_dir + "/kivo-fake-backend", "--port", "0", "--data", file.string()});
    EXPECT_TRUE(program.ok()) << program.error().chain();
    return std::move(*program);
  };
  auto program = run_program();
  // The program prints its port first and then a JSON line with tokens. Each read has a time
  // limit, so a program that hangs at startup fails the test instead of blocking it.
  const auto port = program->read_line(30s);
  const auto pair = program->read_line(30s);
  ASSERT_TRUE(port && pair);
  const std::string base = "http://127.0.0.1:" + *port;
  const std::string token = Json::parse(*pair)["access_token"];
  // Each post waits for its 200 before the next one goes out, so all three facts were acknowledged
  // when the process is killed.
  for (const char* fact : {"one", "two", "three"}) {
    ASSERT_EQ(http_exchange(runtime, http_request(HttpMethod::post, base + "/memory", token,
                                                  Json{{"content", fact}}.dump()))
                  .status,
              200);
  }
  ::kill(program->pid(), SIGKILL);
  // Lets go of the killed process before another one is started on the same file.
  program.reset();

  program = run_program();
  // Only the port is read this time. The listing below uses the token of the first run, so its 200
  // shows that tokens survive the kill as well.
  const auto port_again = program->read_line(30s);
  ASSERT_TRUE(port_again);
  const auto listed = http_exchange(
      runtime, http_request(HttpMethod::get, "http://127.0.0.1:" + *port_again + "/memory", token));
  ASSERT_EQ(listed.status, 200) << listed.body;
  const Json memories = Json::parse(listed.body);
  ASSERT_EQ(memories.size(), 3u);
  // The last fact is the one stored closest to the kill, so it would be the first to be lost if
  // writes were still pending after the answer.
  EXPECT_EQ(memories[2]["content"], "three");
}

TEST(FakeBackendUsage, TheDefaultAccountResetsWithinHoursAndDaysAndAGivenTimeStays) {
  FakeBackend backend;
  Runtime runtime;
  const std::string token = backend.issue_tokens().access_token;
  const auto usage = Json::parse(
      http_exchange(runtime, http_request(HttpMethod::get, backend.base_url() + "/usage", token)).body);
  // Yields the time both as a time point for comparing and as calendar fields. The text is in UTC,
  // so it is converted with timegm; mktime would read it as local time.
  const auto parse = [](const Json& text) {
    std::tm tm{};
    EXPECT_NE(strptime(text.get<std::string>().c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr) << text;
    return std::make_pair(std::chrono::system_clock::from_time_t(timegm(&tm)), tm);
  };
  const auto now = std::chrono::system_clock::now();
  const auto [session, session_tm] = parse(usage["session"]["resets_at"]);
  // The clock is read after the reply, and the text holds whole seconds, so a reset due at that
  // very moment may already lie slightly behind. One second of slack allows for it.
  EXPECT_GT(session, now - 1s);
  EXPECT_LE(session, now + 5h);
  const auto [weekly, weekly_tm] = parse(usage["weekly"]["resets_at"]);
  EXPECT_GT(weekly, now - 1s);
  EXPECT_LE(weekly, now + std::chrono::hours(24 * 7));
  // tm_wday counts from Sunday as 0, so 1 is Monday; with the hour at 0 the week turns over at
  // midnight UTC.
  EXPECT_EQ(weekly_tm.tm_wday, 1) << "a Monday";
  EXPECT_EQ(weekly_tm.tm_hour, 0);
  EXPECT_EQ(usage["session"]["pct_used"], 12.5);

  // Only the session's time is changed in the copy before it is set again. The given time must
  // come back as written, while the weekly one still equals what was reported earlier.
  OrderedJson account = backend.account();
  account["usage"]["session"]["resets_at"] = "2030-01-01T05:00:00Z";
  backend.set_account(account);
  const auto me = Json::parse(
      http_exchange(runtime, http_request(HttpMethod::get, backend.base_url() + "/me", token)).body);
  EXPECT_EQ(me["usage"]["session"]["resets_at"], "2030-01-01T05:00:00Z");
  EXPECT_EQ(me["usage"]["weekly"]["resets_at"], usage["weekly"]["resets_at"]);
}

}  // namespace
}  // namespace kivo
