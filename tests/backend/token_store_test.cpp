/*
 * Checks how a pair of tokens is sealed, written to tokens.json, read back and removed, and what
 * stays in memory when the file cannot follow. The plain tests use a TokenStore on a temporary
 * folder, while the others go through a BackendRig, where set_tokens changes the state first and
 * the file after it. Two tests put a gate in front of the sealing calls to show which steps wait
 * for a key and which go on. Log lines are compared as whole counts, so an extra line fails a test
 * just as a missing one does.
 */
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/account.h"
#include "backend/backend_state.h"
#include "platform/secretbox_protection.h"
#include "support/async.h"
#include "support/backend_rig.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

using testing::BackendRig;
using testing::BackendRigOptions;
using testing::LogCapture;
using testing::memory_protection;
using testing::read_text_file;
using testing::TempDir;
using testing::write_text_file;

// The folder is captured by value, so the store keeps no reference to `dir`. The TempDir must
// still outlive the store's calls, since it owns the folder they work in.
TokenStore store_in(const TempDir& dir, std::shared_ptr<DataProtection> protection) {
  return TokenStore(std::move(protection),
                    [path = dir.path()] { return Result<std::filesystem::path>(path); });
}

const AuthTokens kPair{"access-secret-123", "refresh-secret-456"};

// Data protection with an in-memory key whose calls can be held at a gate, as an unanswered keyring
// prompt or a slow D-Bus holds them. Records the access token of every pair it seals, in call order.
class HeldProtection : public DataProtection {
 public:
  // The call passes the gate before it records anything, so sealed() shows a pair only once its
  // write was let through. The lock is released before the inner call, which leaves the gate
  // usable during sealing.
  Result<std::string> protect(std::string_view plain) override {
    hold();
    {
      std::lock_guard lock(mutex_);
      // The plain text must be a readable token record, because the result is dereferenced without
      // a check.
      sealed_.push_back(read_record_text<AuthTokens>(plain)->access_token);
    }
    return inner_->protect(plain);
  }
  Result<std::string> unprotect(std::string_view sealed) override {
    // Reads are held as well as writes; the start-up test depends on this.
    hold();
    return inner_->unprotect(sealed);
  }

  // Holds only calls that reach the gate from now on. A call that has already passed it runs to
  // its end.
  void close_gate() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open_gate() {
    std::lock_guard lock(mutex_);
    open_ = true;
    // One condition variable serves both the held calls and wait_held(), so everyone is woken and
    // checks their own predicate.
    changed_.notify_all();
  }
  // Waits until a call is held at the closed gate.
  bool wait_held() {
    std::unique_lock lock(mutex_);
    // Tests a count and not an event, so a call that was held before this wait began is seen too.
    // Gives up with false after ten seconds.
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_ > 0; });
  }
  std::vector<std::string> sealed() const {
    std::lock_guard lock(mutex_);
    return sealed_;
  }

 private:
  void hold() {
    std::unique_lock lock(mutex_);
    // With the gate open, the count goes up and down under one unbroken lock, since the wait
    // returns without releasing it. Other threads therefore see a count above zero only for calls
    // that were really stopped.
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --held_;
  }

  // One key for the life of the object: stores that share a HeldProtection can open each other's
  // files.
  std::shared_ptr<DataProtection> inner_ = memory_protection();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int held_ = 0;
  std::vector<std::string> sealed_;
};

// auth_status, after saying that it started.
Task<std::optional<AccountInfo>> auth_status_once_started(const App& app, std::promise<void>& started) {
  // Set from inside the coroutine body, so the waiting test knows that the command is running and
  // not merely queued. The promise is held by reference and must outlive the task.
  started.set_value();
  co_return co_await auth_status(app);
}

template <typename T>
bool ready(std::future<T>& future, std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
  return future.wait_for(wait) == std::future_status::ready;
}

TEST(TokenStore, TheFileIsSealedAndReadBack) {
  BackendRig rig;
  rig.put_tokens(kPair);
  const std::string bytes = read_text_file(rig.tokens_path());
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("access-secret-123"), std::string::npos);
  EXPECT_EQ(bytes.find("refresh-secret-456"), std::string::npos);
  // Masks the group bits alone; the exact modes of file and folder are compared in the owner-only
  // test below.
  EXPECT_EQ(std::filesystem::status(rig.tokens_path()).permissions() & std::filesystem::perms::group_all,
            std::filesystem::perms::none);
  EXPECT_EQ(load_tokens(rig.state->store()), kPair);
  EXPECT_EQ(current_access_token(rig.app), "access-secret-123");
  EXPECT_EQ(current_refresh_token(rig.app), "refresh-secret-456");
  EXPECT_EQ(rig.signed_out_events(), 0u);
}

TEST(TokenStore, APlainFileIsReadAndReplacedByTheSealedForm) {
  TempDir dir;
  // One protection object for the whole test, since a second one would have another key and could
  // not open what was saved.
  const auto protection = memory_protection();
  write_text_file(dir / "tokens.json", tokens_pretty_text(kPair));
  EXPECT_EQ(read_text_file(dir / "tokens.json"),
            "{\n  \"access_token\": \"access-secret-123\",\n  \"refresh_token\": \"refresh-secret-456\"\n}");
  const TokenStore store = store_in(dir, protection);
  // The plain JSON form is accepted even though the store has a protection; only the next save
  // changes it to the sealed form.
  EXPECT_EQ(store.load(), kPair);
  ASSERT_TRUE(store.save(AuthTokens{"next-access", "next-refresh"}).ok());
  EXPECT_EQ(read_text_file(dir / "tokens.json").find("next-access"), std::string::npos);
  EXPECT_EQ(store.load(), (AuthTokens{"next-access", "next-refresh"}));
}

TEST(TokenStore, FilesThatAreNotAPairStartSignedOut) {
  TempDir dir;
  const TokenStore store = store_in(dir, memory_protection());
  EXPECT_EQ(store.load(), std::nullopt);  // no file
  struct Case {
    std::string text;
    std::optional<AuthTokens> read;
  };
  // An unknown member is ignored, but both tokens must be there. The fourth text has a good pair
  // followed by a second value, the fifth has a byte that is not UTF-8, and the last has the
  // sealed prefix with nothing behind it that opens.
  const std::vector<Case> cases = {
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600})", AuthTokens{"a", "r"}},
      {R"({"access_token":"a"})", std::nullopt},
      {"not json", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r"} {})", std::nullopt},
      {"{\"access_token\":\"\xff\",\"refresh_token\":\"r\"}", std::nullopt},
      {"KVS1 damaged sealed bytes that do not open", std::nullopt},
  };
  for (const auto& c : cases) {
    write_text_file(dir / "tokens.json", c.text);
    EXPECT_EQ(store.load(), c.read) << c.text;
    EXPECT_TRUE(std::filesystem::exists(dir / "tokens.json"));  // left for the next save
  }
}

TEST(TokenStore, ASealedFileDoesNotOpenWithAnotherKey) {
  TempDir dir;
  // Each call of memory_protection() makes its own key. The save must succeed first, or the empty
  // load would only show that there is no file.
  ASSERT_TRUE(store_in(dir, memory_protection()).save(kPair).ok());
  EXPECT_EQ(store_in(dir, memory_protection()).load(), std::nullopt);
}

TEST(TokenStore, WithoutProtectionThePairStaysInMemoryOnly) {
  LogCapture log;
  BackendRig rig(BackendRigOptions{.protection = false});
  // Puts an older pair on disk, so that the later check on the file shows a removal and not just a
  // write that never happened.
  write_text_file(rig.tokens_path(), tokens_pretty_text(AuthTokens{"old-access", "old-refresh"}));
  EXPECT_EQ(load_tokens(rig.state->store()), (AuthTokens{"old-access", "old-refresh"}));  // still read

  rig.put_tokens(kPair);
  EXPECT_EQ(rig.state->tokens(), kPair);
  EXPECT_FALSE(std::filesystem::exists(rig.tokens_path()));  // neither the pair nor the stale one on disk
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with(
      "[backend] tokens are kept in memory only, no secret service is reachable: "))
      << log.lines()[0];
  // The hyphen matters: the message itself says "secret service", while both token values contain
  // "secret-".
  EXPECT_EQ(log.lines()[0].find("secret-"), std::string::npos);
}

TEST(TokenStore, SetTokensWithoutAPairDeletesTheFileAndAlwaysEmits) {
  LogCapture log;
  BackendRig rig;
  rig.put_tokens(std::nullopt);  // nobody signed in, no file
  // The event is sent even though nothing changed. Storing a pair adds none, so the second
  // sign-out brings the count to 2.
  EXPECT_EQ(rig.signed_out_events(), 1u);
  rig.put_tokens(kPair);
  ASSERT_TRUE(std::filesystem::exists(rig.tokens_path()));
  rig.put_tokens(std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(rig.tokens_path()));
  EXPECT_EQ(rig.signed_out_events(), 2u);
  EXPECT_TRUE(log.lines().empty());
}

TEST(TokenStore, TheFileIsAlwaysOwnerOnlyInAnOwnerOnlyFolder) {
  struct Case {
    unsigned old_mode;  // 0: no file yet
    mode_t umask;
  };
  // Covers a new file and old ones that are too open, read-only or already right. The two cases
  // with umask 0 show that the modes do not depend on the umask to remove bits.
  const Case cases[] = {{0, 022},    {0644, 022}, {0666, 022}, {0640, 022},
                        {0400, 022}, {0600, 022}, {0, 0},      {0644, 0}};
  for (const Case& c : cases) {
    // The umask belongs to the whole process. It is set before the rig creates anything and put
    // back after the rig is gone.
    const mode_t old_umask = ::umask(c.umask);
    {
      BackendRig rig;
      // Opens the folder up on purpose, so the 0700 found below must come from saving.
      ASSERT_EQ(::chmod(rig.config_dir.path().c_str(), 0755), 0);
      if (c.old_mode != 0) {
        write_text_file(rig.tokens_path(), tokens_pretty_text(AuthTokens{"old-access", "old-refresh"}));
        ASSERT_EQ(::chmod(rig.tokens_path().c_str(), c.old_mode), 0);
      }
      rig.put_tokens(kPair);
      struct stat st {};
      ASSERT_EQ(::stat(rig.tokens_path().c_str(), &st), 0);
      // The mask 07777 takes in the set-id and sticky bits, so the mode must be exactly 0600.
      EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << c.old_mode << " umask " << c.umask;
      ASSERT_EQ(::stat(rig.config_dir.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u) << std::oct << c.old_mode << " umask " << c.umask;
      EXPECT_EQ(load_tokens(rig.state->store()), kPair);
    }
    ::umask(old_umask);
  }
}

TEST(TokenStore, AHeldKeyringHoldsNoThreadAndTheFileEndsWithTheLastChange) {
  auto held = std::make_shared<HeldProtection>();
  BackendRig rig(BackendRigOptions{.custom_protection = held});
  std::vector<AuthTokens> pairs;
  // The pairs come from the fake backend because one of them is used for a real request to /me
  // below.
  for (int i = 0; i < 4; ++i) {
    const auto issued = rig.backend.issue_tokens();
    pairs.push_back(AuthTokens{issued.access_token, issued.refresh_token});
  }
  // Starts set_tokens on the runtime and returns once the pair is in force (the file may follow later).
  const auto start_set = [&](std::optional<AuthTokens> tokens) {
    auto pending = asio::co_spawn(rig.runtime.executor(), set_tokens(rig.app, tokens), asio::use_future);
    // Polls for at most 1000 times 5 ms, about five seconds, and then returns either way; the
    // checks after each call notice a pair that never took effect.
    for (int i = 0; i < 1000 && rig.state->tokens() != tokens; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return pending;
  };

  held->close_gate();
  auto first = start_set(pairs[0]);
  ASSERT_TRUE(held->wait_held());  // the first write waits for the keyring
  EXPECT_EQ(rig.state->tokens(), pairs[0]);

  // Meanwhile every change takes effect at once, and other commands go on.
  auto second = start_set(pairs[1]);
  auto third = start_set(pairs[2]);
  EXPECT_EQ(rig.state->tokens(), pairs[2]);
  const auto me = testing::run_task(rig.runtime, fetch_account(rig.app), std::chrono::seconds(5));
  EXPECT_TRUE(me.ok());
  EXPECT_EQ(rig.backend.requests_to("GET", "/me").at(0).authorization, "Bearer " + pairs[2].access_token);
  EXPECT_FALSE(ready(first));
  EXPECT_FALSE(ready(third));  // set_tokens returns once the file follows

  held->open_gate();
  for (auto* pending : {&first, &second, &third}) {
    ASSERT_TRUE(ready(*pending, std::chrono::milliseconds(10000)));
    pending->get();
  }
  // Writes went out in the order of the changes, the last one last (a skipped one was already stale).
  const auto sealed = held->sealed();
  // The index of the pair with this access token, or 4, the size of the list, for a token that is
  // in none of them.
  const auto position = [&](const std::string& access_token) {
    return std::find_if(pairs.begin(), pairs.end(),
                        [&](const AuthTokens& pair) { return pair.access_token == access_token; }) -
           pairs.begin();
  };
  ASSERT_FALSE(sealed.empty());
  EXPECT_EQ(position(sealed.front()), 0);
  EXPECT_EQ(position(sealed.back()), 2);
  // Strictly rising positions allow 0, 1, 2 and also 0, 2, where the middle write was skipped.
  // They rule out 0, 2, 1 and a pair sealed twice.
  for (std::size_t i = 1; i < sealed.size(); ++i)
    EXPECT_LT(position(sealed[i - 1]), position(sealed[i]));
  EXPECT_EQ(load_tokens(rig.state->store()), pairs[2]);

  // A sign-out queued behind a held write leaves no file.
  held->close_gate();
  auto fourth = start_set(pairs[3]);
  ASSERT_TRUE(held->wait_held());
  auto signed_out = start_set(std::nullopt);
  EXPECT_FALSE(rig.state->tokens());
  held->open_gate();
  ASSERT_TRUE(ready(signed_out, std::chrono::milliseconds(10000)));
  ASSERT_TRUE(ready(fourth, std::chrono::milliseconds(10000)));
  EXPECT_FALSE(std::filesystem::exists(rig.tokens_path()));
  EXPECT_EQ(rig.signed_out_events(), 1u);
}

TEST(TokenStore, StartUpDoesNotWaitForTheKeyAndCommandsWaitForTheStoredPair) {
  auto held = std::make_shared<HeldProtection>();
  BackendRig rig(BackendRigOptions{.custom_protection = held, .register_state = false});
  const testing::TokenPair pair = rig.backend.issue_tokens();
  const AuthTokens stored{pair.access_token, pair.refresh_token};
  // The gate is still open here. Saving through the same `held` gives the file the key that the
  // rig will read it with.
  ASSERT_TRUE(store_in(rig.config_dir, held).save(stored).ok());

  held->close_gate();
  // Runs on its own thread, so a registration that blocks shows up as a time-out and the test can
  // still open the gate.
  auto registering = std::async(std::launch::async, [&] { rig.register_state(); });
  const bool returned = ready(registering, std::chrono::milliseconds(5000));
  EXPECT_TRUE(returned) << "registering the backend state waited for the key";
  ASSERT_TRUE(held->wait_held());  // the file is being read on the blocking pool
  // While registration is still running, the other thread may be setting rig.state, so it is read
  // only after the return.
  if (returned) {
    EXPECT_FALSE(rig.state->tokens());
  }

  // A command that needs the pair waits for it instead of finding nobody signed in.
  std::promise<void> started;
  auto status =
      asio::co_spawn(rig.runtime.executor(), auth_status_once_started(rig.app, started), asio::use_future);
  // The gate opens only after the command has begun; otherwise the pair could be loaded first and
  // the wait would go untested.
  started.get_future().wait();
  held->open_gate();
  registering.wait();
  ASSERT_TRUE(ready(status, std::chrono::milliseconds(10000)));
  const auto account = status.get();
  EXPECT_TRUE(account.has_value());
  EXPECT_EQ(rig.state->tokens(), stored);
  EXPECT_EQ(rig.backend.requests_to("GET", "/me").at(0).authorization, "Bearer " + pair.access_token);
}

TEST(TokenStore, AFileThatCannotBeWrittenIsLoggedAndTheMemoryValueStays) {
  LogCapture log;
  TempDir dir;
  // A plain file stands where a parent folder is needed, so the folder "sub" cannot be created
  // below it.
  write_text_file(dir / "not-a-folder", "x");
  Runtime runtime;
  testing::FakeShell shell;
  App app(shell, runtime);
  register_backend_state(app, memory_protection(), [path = dir / "not-a-folder" / "sub"] {
    return Result<std::filesystem::path>(path);
  });
  testing::run_task(runtime, set_tokens(app, kPair));
  EXPECT_EQ(current_access_token(app), "access-secret-123");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("[backend] could not persist tokens.json: ")) << log.lines()[0];

  log.clear();
  register_backend_state(app, nullptr, [] { return Result<std::filesystem::path>(Error("unknown path")); });
  // The first registration stays; a store whose folder cannot be resolved says so in the chain.
  const TokenStore unresolved(nullptr, [] { return Result<std::filesystem::path>(Error("unknown path")); });
  // The chain puts the outer context before the cause, joined by a colon.
  EXPECT_EQ(unresolved.save(kPair).error().chain(), "cannot resolve app config dir: unknown path");
}

}  // namespace
}  // namespace kivo
