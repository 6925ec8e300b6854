#include "agent/tools/shell.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "agent_tools/tool_fixture.h"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ShellTest : public ToolFixture {
 protected:
  Result<Json> shell(const Json& args, ShellLimits limits = {}) { return run_shell(args, roots_, limits); }

  Json ok(const Json& args, ShellLimits limits = {}) {
    auto result = shell(args, limits);
    EXPECT_TRUE(result.ok()) << result.error().chain();
    return result.ok() ? *result : Json();
  }

  std::string p(const std::string& rel) const { return (root_ / rel).string(); }
};

// Gone, or a zombie waiting for its new parent to collect it: either way it no longer runs.
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

TEST_F(ShellTest, ReturnsExitCodeAndBothStreams) {
  const Json result = ok({{"command", "printf 'out\\n'; printf 'err' >&2; exit 3"}});
  EXPECT_EQ(result.dump(), R"({"exit_code":3,"stderr":"err","stdout":"out\n","truncated":false})");

  // A signal that ends the command shows as the shell's usual 128 + its number.
  EXPECT_EQ(ok({{"command", "kill -TERM $$"}})["exit_code"], 128 + SIGTERM);
  // The command has no input: a reader of standard input sees its end at once.
  EXPECT_EQ(ok({{"command", "cat; echo after"}})["stdout"], "after\n");
}

TEST_F(ShellTest, RunsInTheWorkingFolderTheRulesGive) {
  fs::create_directories(root_ / "sub dir");
  EXPECT_EQ(ok({{"command", "pwd"}})["stdout"], root_.string() + "\n");
  EXPECT_EQ(ok({{"command", "pwd"}, {"cwd", ""}})["stdout"], root_.string() + "\n");
  EXPECT_EQ(ok({{"command", "pwd"}, {"cwd", 7}})["stdout"], root_.string() + "\n");
  EXPECT_EQ(ok({{"command", "pwd"}, {"cwd", p("sub dir/../sub dir")}})["stdout"], p("sub dir") + "\n");

  // Outside the roots nothing is started.
  const fs::path marker = base_ / "marker";
  const auto refused = shell({{"command", "touch " + marker.string()}, {"cwd", outside_.string()}});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("outside"), std::string::npos) << refused.error().message();
  EXPECT_FALSE(fs::exists(marker));

  // A first root that does not exist cannot be entered.
  roots_ = {base_ / "missing"};
  const auto missing = shell({{"command", "true"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "failed to launch shell in " + (base_ / "missing").string());
  EXPECT_NE(missing.error().chain().find("No such file or directory"), std::string::npos);

  roots_.clear();
  EXPECT_EQ(shell({{"command", "true"}}).error().message(), "no allowed roots configured");
  EXPECT_EQ(shell({{"cwd", "/"}}).error().message(), "missing required argument 'command'");
}

TEST_F(ShellTest, CapsEachTextAtACharacterBoundary) {
  struct Case {
    std::string command;
    std::size_t stdout_bytes;
    bool truncated;
  };
  const Case cases[] = {
      {"head -c 16384 /dev/zero | tr '\\0' a", 16384, false},
      {"head -c 16385 /dev/zero | tr '\\0' a", 16384, true},
      // 16383 ASCII bytes, then a two-byte character straddling the limit: the text ends before it.
      {"head -c 16383 /dev/zero | tr '\\0' a; printf '\\303\\251'", 16383, true},
  };
  for (const Case& c : cases) {
    const Json result = ok({{"command", c.command}});
    EXPECT_EQ(result["stdout"].get<std::string>().size(), c.stdout_bytes) << c.command;
    EXPECT_EQ(result["truncated"], c.truncated) << c.command;
  }
  // Standard error is capped on its own; either cut sets the flag.
  const Json err = ok({{"command", "head -c 20000 /dev/zero | tr '\\0' e >&2"}});
  EXPECT_EQ(err["stderr"].get<std::string>().size(), 16384u);
  EXPECT_EQ(err["stdout"], "");
  EXPECT_EQ(err["truncated"], true);

  // Bytes that are not UTF-8 show as U+FFFD.
  EXPECT_EQ(ok({{"command", "printf 'a\\377b'"}})["stdout"],
            "a\xEF\xBF\xBD"
            "b");
}

TEST_F(ShellTest, OutputBeyondTheCapIsDrainedSoTheCommandRunsToItsEnd) {
  // With a closed pipe the writer would die of SIGPIPE (status 141) before writing it all.
  const Json result = ok({{"command", "head -c 3000000 /dev/zero; echo \"head $?\" >&2"}});
  EXPECT_EQ(result["exit_code"], 0);
  EXPECT_EQ(result["stderr"], "head 0\n");
  EXPECT_EQ(result["stdout"].get<std::string>().size(), 16384u);
  EXPECT_EQ(result["truncated"], true);
}

TEST_F(ShellTest, TimeOutKillsTheCommandWithEverythingItStarted) {
  const fs::path pid_file = base_ / "child.pid";
  const auto started = Clock::now();
  const auto result = shell({{"command", "sleep 60 & echo $! > '" + pid_file.string() + "'; sleep 60"}},
                            {.time_limit = 1s, .output_grace = 2s});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "command timed out after 1s and was killed");
  EXPECT_LT(Clock::now() - started, 20s);

  const pid_t child = std::stoi(read(pid_file));
  const auto deadline = Clock::now() + 5s;
  while (!process_ended(child) && Clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(process_ended(child)) << "background child " << child << " survived the time-out";
}

TEST_F(ShellTest, WaitForOutputAfterTheCommandEndsIsBounded) {
  // The background sleep keeps standard output open after the shell has exited.
  const auto started = Clock::now();
  const Json result =
      ok({{"command", "sleep 30 & echo $!; echo bye >&2"}}, {.time_limit = 60s, .output_grace = 300ms});
  EXPECT_LT(Clock::now() - started, 15s);
  EXPECT_EQ(result["exit_code"], 0);
  EXPECT_EQ(result["stderr"], "bye\n");
  const pid_t background = std::stoi(result["stdout"].get<std::string>());
  ::kill(background, SIGKILL);
}

TEST(CapShellOutput, CutsOnlyLongTexts) {
  EXPECT_FALSE(cap_shell_output(std::string(16384, 'x')).cut);
  const CappedText cut = cap_shell_output(std::string(16383, 'x') + "\xE2\x82\xAC");  // a 3-byte character
  EXPECT_TRUE(cut.cut);
  EXPECT_EQ(cut.text, std::string(16383, 'x'));
}

}  // namespace
}  // namespace kivo::testing
