/*
 * Checks that one process per folder becomes the running instance and that later launches hand it
 * their arguments and working directory. acquire() gives an instance to the first caller and an
 * empty pointer to one whose launch was delivered; an error means neither happened. Delivery needs
 * the first instance to be serving, so a later acquire() blocks until then or until its timeout.
 * The last tests cover the choice of folder and running a function on a thread with a given stack
 * size.
 */
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/single_instance.h"
#include "platform/stack_thread.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kivo::platform {
namespace {

using namespace std::chrono_literals;

// Collects the launches an instance receives.
class Inbox {
 public:
  // The lock is needed because launches can arrive on another thread while the test waits in
  // wait_for().
  void serve(SingleInstance& instance) {
    instance.serve([this](LaunchRequest launch) {
      std::lock_guard lock(mutex_);
      launches_.push_back(std::move(launch));
      changed_.notify_all();
    });
  }
  // Returns a copy made under the lock. After 10 s it returns whatever has arrived, so a lost
  // launch fails the comparison instead of hanging the test.
  std::vector<LaunchRequest> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return launches_.size() >= count; });
    return launches_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LaunchRequest> launches_;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Not created by the fixture, so acquire() has to make the folder itself.
  std::filesystem::path dir() const { return temp / "instance"; }
  testing::TempDir temp;
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsArgumentsToTheFirst) {
  auto first = SingleInstance::acquire(dir(), {{"kivo"}, "/"});
  ASSERT_TRUE(first) << first.error().chain();
  // The result says that the call worked; the pointer inside says whether this caller is the
  // first.
  ASSERT_TRUE(*first);
  Inbox inbox;
  inbox.serve(**first);

  // Any bytes, empty arguments and no arguments at all arrive as sent.
  const std::vector<LaunchRequest> sent = {
      {{"/usr/bin/kivo", "--trigger"}, "/home/u/work dir"},
      {{"/usr/bin/kivo", "", "caf\xc3\xa9", "\xff\xfe not utf-8", "a=b c"}, "/"},
      {{}, ""},
  };
  for (const auto& launch : sent) {
    auto later = SingleInstance::acquire(dir(), launch);
    ASSERT_TRUE(later) << later.error().chain();
    EXPECT_FALSE(*later);
  }
  EXPECT_EQ(inbox.wait_for(sent.size()), sent);

  struct stat info {};
  ASSERT_EQ(::stat(dir().c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SingleInstanceTest, LaunchesWaitUntilTheFirstServesAndTheLockPassesOnWhenItEnds) {
  auto first = SingleInstance::acquire(dir(), {{"kivo"}, "/"});
  ASSERT_TRUE(first && *first);
  // Run on its own thread because the call blocks until the first instance serves.
  auto waiting = std::async(std::launch::async, [&] {
    return SingleInstance::acquire(dir(), {{"kivo", "x"}, "/"});
  });
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  Inbox inbox;
  inbox.serve(**first);
  auto later = waiting.get();
  ASSERT_TRUE(later) << later.error().chain();
  EXPECT_FALSE(*later);
  EXPECT_EQ(inbox.wait_for(1).size(), 1u);

  // Ended, the next launch is the first again (over the socket file it left or not).
  first->reset();
  // A plain file now occupies the socket's path, and the next acquire() must get past it.
  std::ofstream(dir() / "instance.sock") << "stale";
  auto next = SingleInstance::acquire(dir(), {{"kivo"}, "/"});
  ASSERT_TRUE(next) << next.error().chain();
  EXPECT_TRUE(*next);
}

TEST_F(SingleInstanceTest, AnInstanceThatNeverAnswersFailsTheLaterLaunchAfterItsTimeout) {
  auto first = SingleInstance::acquire(dir(), {{"kivo"}, "/"});
  ASSERT_TRUE(first && *first);
  // The first holds its place but never calls serve(), so only the timeout ends this call.
  auto later = SingleInstance::acquire(dir(), {{"kivo"}, "/"}, 300ms);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().chain(), "the running instance did not answer: timed out");
}

TEST_F(SingleInstanceTest, TheFolderIsNarrowedToItsOwnerAndMustBeAFolder) {
  std::filesystem::create_directories(dir());
  std::filesystem::permissions(dir(), std::filesystem::perms::all);
  auto first = SingleInstance::acquire(dir(), {{"kivo"}, "/"});
  ASSERT_TRUE(first && *first);
  struct stat info {};
  ASSERT_EQ(::stat(dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The link leads to a folder that acquire() has just accepted, so the refusal is due to the link
  // itself.
  std::filesystem::create_directory_symlink(dir(), temp / "link");
  auto linked = SingleInstance::acquire(temp / "link", {{"kivo"}, "/"});
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().chain(), (temp / "link").string() + " is not a folder");
}

TEST(InstanceDir, LivesInTheRuntimeFolderElseInTheTemporaryFolderPerUser) {
  testing::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", "/run/user/1000").set("TMPDIR", "/var/tmp");
  EXPECT_EQ(instance_dir("com.vandrel.kivo"), "/run/user/1000/com.vandrel.kivo");
  // A relative runtime folder is ignored. The fallback adds the user's id because a temporary
  // folder is shared between users.
  env.set("XDG_RUNTIME_DIR", "relative");
  EXPECT_EQ(instance_dir("com.vandrel.kivo"), "/var/tmp/com.vandrel.kivo-" + std::to_string(::geteuid()));
}

TEST(StackThread, RunsTheFunctionWithTheRequestedStack) {
  std::size_t stack = 0;
  ASSERT_TRUE(run_on_stack_thread("kivo-context", 8 << 20, [&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  }));
  // At least, not exactly, 8 MiB (8 << 20 = 8388608 bytes), as the system may give more than was
  // asked for.
  EXPECT_GE(stack, std::size_t{8} << 20);
  // One byte is below the smallest stack a thread may have, so creation is refused and the
  // function does not run.
  const Status refused = run_on_stack_thread("tiny", 1, [] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "cannot create the thread tiny: Invalid argument");
}

}  // namespace
}  // namespace kivo::platform
