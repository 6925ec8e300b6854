#include "platform/host_platform.h"

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A name or path that would run commands if it ever reached a shell.
constexpr std::string_view kHostile =
    "it's \"x\"; touch pwned1 $(touch pwned2) `touch pwned3` | touch pwned4";

// Fake programs in a folder put first on PATH; each records its arguments, one per line, after their count.
class HostPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    env_.set("PATH", bin().string() + ":" + std::getenv("PATH"));
    previous_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(previous_cwd_); }

  fs::path bin() const { return dir_ / "bin"; }

  // A program `name` that records its arguments, its parent and its input in `record`, then runs `tail`.
  void make_program(const std::string& name, const std::string& record, const std::string& tail = "") {
    const fs::path out = dir_ / record;
    write_text_file(bin() / name,
                    "#!/bin/sh\n"
                    "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; echo \"ppid $PPID\";\n"
                    "  echo \"stdin $(readlink /proc/self/fd/0)\"; } > '" +
                        out.string() +
                        ".tmp'\n"
                        "mv '" +
                        out.string() + ".tmp' '" + out.string() + "'\n" + tail);
    fs::permissions(bin() / name, fs::perms::owner_all);
  }

  // The lines a program recorded, once it has.
  std::vector<std::string> record(const std::string& record) const {
    const fs::path path = dir_ / record;
    const auto deadline = Clock::now() + 10s;
    while (!fs::exists(path) && Clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    std::vector<std::string> lines;
    std::istringstream in(read_text_file(path));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  void expect_nothing_injected() const {
    for (const char* name : {"pwned1", "pwned2", "pwned3", "pwned4"}) {
      EXPECT_FALSE(fs::exists(dir_ / name)) << name;
      EXPECT_FALSE(fs::exists(bin() / name)) << name;
    }
  }

  TempDir dir_;
  ScopedEnv env_;
  fs::path previous_cwd_;
};

TEST_F(HostPlatformTest, StartsAProgramByItsNameAloneAndLeavesItOnItsOwn) {
  const std::string name(kHostile);
  make_program(name, "started");
  HostPlatform platform;
  ASSERT_TRUE(platform.start_process(name).ok());

  const auto lines = record("started");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "0");  // no argument beyond the program itself
  EXPECT_NE(lines[1], "ppid " + std::to_string(::getpid())) << "the program is not left as our child";
  EXPECT_EQ(lines[2], "stdin /dev/null");
  std::this_thread::sleep_for(100ms);
  expect_nothing_injected();
}

TEST_F(HostPlatformTest, ProgramsThatCannotStartAreReportedWithTheirName) {
  HostPlatform platform;
  const Status missing = platform.start_process("kivo-no-such-program");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().chain(),
            "could not launch 'kivo-no-such-program': No such file or directory (os error 2)");

  write_text_file(bin() / "not-executable", "#!/bin/sh\n");
  fs::permissions(bin() / "not-executable", fs::perms::owner_read | fs::perms::owner_write);
  const Status refused = platform.start_process("not-executable");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().chain(), "could not launch 'not-executable': Permission denied (os error 13)");

  // A name with spaces around it is looked up as it is.
  make_program("tool", "tool");
  EXPECT_EQ(platform.start_process(" tool ").error().message(), "could not launch ' tool '");
}

TEST_F(HostPlatformTest, OpensAPathAsTheOpenersOneArgument) {
  // The fake opener fails for a path ending in "missing" and, for one ending in "slow", keeps running until
  // the test lets it go, its folder is gone, or 10 s have passed, whichever comes first.
  const std::string release = (dir_ / "release").string();
  make_program("xdg-open", "opened",
               "case \"$1\" in *missing) exit 2;; *slow) exec 2>/dev/null; i=0; while [ ! -e '" + release +
                   "' ] && [ -d '" + dir_.path().string() +
                   "' ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i + 1)); done;; esac\nexit 0\n");
  // These openers end at once; a long wait only keeps a loaded machine from looking like a busy opener.
  HostPlatform platform(30s);

  const std::string path = (dir_ / std::string(kHostile)).string();
  ASSERT_TRUE(platform.open_path(path).ok());
  const auto lines = record("opened");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "1");
  EXPECT_EQ(lines[1], path);
  expect_nothing_injected();

  const Status missing = platform.open_path("/nowhere/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().chain(), "could not open '/nowhere/missing': xdg-open exited with status 2");

  // An opener still busy when the wait ends has started the viewer: that counts as opened.
  HostPlatform impatient(50ms);
  EXPECT_TRUE(impatient.open_path("/some/slow").ok());
  write_text_file(dir_ / "release", "");
}

TEST_F(HostPlatformTest, WithoutAnOpenerNothingIsOpened) {
  env_.set("PATH", bin().string());
  HostPlatform platform;
  const Status status = platform.open_path("/tmp");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().chain(),
            "could not open '/tmp': xdg-open: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kivo::testing
