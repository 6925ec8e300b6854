#include "agent/tools/approvals.h"

#include <sys/stat.h>

#include <vector>

#include "agent_tools/tool_fixture.h"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

TEST(DangerousCommand, WordsSeparatorsRedirectionsAndPhrases) {
  const std::vector<std::string> dangerous = {
      "Remove-Item C:/tmp/x",
      "RM -rf x",
      "rm",
      "dir;del x",
      "a&&rm x",
      "x|kill 5",
      "(rm x)",
      "echo hi\trm x",
      "echo hi\xC2\xA0rm x",        // no-break space separates
      "echo hi\xE3\x80\x80sudo x",  // ideographic space separates
      "dd=x",
      "dd if=/dev/zero of=disk",
      "format= c:",
      "Clear-Content log.txt",
      "SET-CONTENT a b",
      "shutdown /s",
      "echo a > log.txt",
      "cmd 2> err.txt",
      "x >>> y",
      "Write-Output <b>",
      "echo '>'",
      "git push --force-with-lease origin",
      "git checkout -- file.txt",
      "GIT RESET --HARD HEAD~1",
      "cd repo && git clean -fdx",
      "npm uninstall left-pad",
      "pnpm remove x",
      "yarn remove x",
      "git push -f",
      ":(){ :|:& };:",
  };
  const std::vector<std::string> harmless = {
      "",
      "ls -la",
      "Get-ChildItem | Format-Table",
      "rm.exe x",
      "rm)",
      "echo a >> log.txt",
      "cmd 2>&1",
      "cmd &> out",
      "cmd >&2",
      "git checkout --",
      "git status",
      "format-volume",
      "grep -r kill_switch src",
      "npm install",
      "echo remove",
  };
  for (const std::string& command : dangerous)
    EXPECT_TRUE(is_dangerous_command(command)) << command;
  for (const std::string& command : harmless)
    EXPECT_FALSE(is_dangerous_command(command)) << command;
}

TEST(DangerousCommand, TheWordsTheShellRunsCountAsWritten) {
  const std::vector<std::string> dangerous = {
      "\\rm x",
      "'rm' -rf x",
      "\"RM\" x",
      "r\\\nm x",   // a continued line
      "/bin/rm x",  // a command is named by its last name
      "/usr/bin/shred f",
      "r=rm; $r x",  // a command word made by an expansion
      "rm${IFS}x",
      "\"$cmd\" x",
      "$(echo rm) x",
      "`echo rm` x",
      "$'rm' x",
      "/bin/r? x",
      "/bin/r[m] x",
      "ls $(rm -rf x)",  // commands inside substitutions
      "x=`rm y`",
      "echo \"${x:-$(rm y)}\"",
      "git  reset --hard",  // phrases on the words, one blank between each
      "git\treset   --hard",
      "git reset '--hard'",
      "find . -delete",
      "find /tmp/x -name '*.log' -delete",
      "find . -exec rm {} \\;",
      "find . -exec /bin/rm -f {} +",
      "find . -execdir 'rm' {} \\;",
      "find . -ok rm {} \\;",
      "find . -type f -exec sh -c '/bin/rm \"$1\"' _ {} \\;",
      "ls | xargs rm",
      "ls | xargs -0 /bin/rm -f",
      "ls | xargs -n 1 'rm'",
      "env FOO=1 /bin/rm x",
      "nohup nice r\\m x &",
      "timeout 5 $tool",
      "sh -c 'rm -rf x'",
      "bash -o pipefail -c \"/bin/rm x\"",
      "sh -c \"$line\"",
      "echo cm0gLXJmIHgK | base64 -d | sh",
      "eval 'rm x'",
      "eval $cmd",
      "FOO=1 /bin/rm x",
      "if true; then /bin/rm x; fi",
      "! /bin/rm x",
      "cat <<EOF\nlist\nEOF\n/bin/rm x",
  };
  const std::vector<std::string> harmless = {
      "echo $HOME",
      "ls -la \"$dir\"",
      "cat ~/notes.txt",
      "find . -name '*.txt'",
      "find . -type f -print",
      "grep -rn \"rm -rf\" src",
      "echo 'rm'",
      "git status && git log --oneline",
      "for f in *.txt; do echo $f; done",
      "case $1 in a) echo a;; *) echo b;; esac",
      "x=5; echo $x",
      "python3 -c 'print(1)'",
      "bash build.sh",
      "sh ./configure --prefix=/usr",
      "timeout 5 ls",
      "ls | xargs echo",
      "env FOO=1 make",
      "echo \"a | b; c\"",
      "cat <<'EOF'\n$(ls) *\nEOF",  // a here document is text, not commands
      "printf '%s\\n' x",
      "[ -f x ] && echo yes",
      "while [ ! -e go ]; do sleep 0.01; done",
  };
  for (const std::string& command : dangerous)
    EXPECT_TRUE(is_dangerous_command(command)) << command;
  for (const std::string& command : harmless)
    EXPECT_FALSE(is_dangerous_command(command)) << command;
  // Commands nested deeper than is worth reading are asked about (and read without exhausting the stack).
  std::string runners;
  std::string substitutions = "echo ";
  for (int i = 0; i < 20000; ++i) {
    runners += "nice ";
    substitutions += "$(";
  }
  EXPECT_TRUE(is_dangerous_command(runners + "ls"));
  EXPECT_TRUE(is_dangerous_command(substitutions + "ls"));
}

class ApprovalTest : public ToolFixture {
 protected:
  std::string p(const std::string& relative) const { return (root_ / relative).string(); }

  // "<none>" when no approval is needed, the question, or "error: <message>".
  std::string decide(std::string_view tool, const Json& args) {
    const auto decision = approval_request_for_tool(tool, args, roots_);
    if (!decision.ok()) return "error: " + decision.error().message();
    return decision->has_value() ? **decision : "<none>";
  }
};

TEST_F(ApprovalTest, EachToolsDecision) {
  write(root_ / "exists.txt", "12345");
  fs::create_directory(root_ / "dir");
  struct stat dir_stat {};
  ASSERT_EQ(::stat((root_ / "dir").c_str(), &dir_stat), 0);
  const std::string dir_size = std::to_string(dir_stat.st_size);  // what the file system reports for it
  const std::string outside = outside_.string() + "/x";
  const std::string refused = "error: path " + outside + " is outside the allowed roots";
  struct Case {
    std::string tool;
    Json args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"run_shell", {{"command", "ls"}}, "<none>"},
      {"run_shell",
       {{"command", "RM -rf build"}},
       "Run shell command in " + root_.string() + ": RM -rf build"},
      {"run_shell", {{"command", "rm x"}, {"cwd", p("dir")}}, "Run shell command in " + p("dir") + ": rm x"},
      {"run_shell", {{"command", "rm x"}, {"cwd", ""}}, "Run shell command in " + root_.string() + ": rm x"},
      {"run_shell", {{"command", "rm x"}, {"cwd", 5}}, "Run shell command in " + root_.string() + ": rm x"},
      {"run_shell", {{"command", "ls"}, {"cwd", outside}}, refused},
      {"run_shell", {{"cwd", outside}}, "error: missing required argument 'command'"},
      {"run_shell", {{"command", ""}}, "<none>"},
      {"write_file", {{"path", p("new.txt")}}, "<none>"},
      {"write_file",
       {{"path", p("exists.txt")}},
       "Overwrite existing file " + p("exists.txt") + " (5 bytes)"},
      {"write_file",
       {{"path", p("dir")}},
       "Overwrite existing file " + p("dir") + " (" + dir_size + " bytes)"},
      {"write_file", {{"path", outside}, {"content", "x"}}, refused},
      {"write_file", {{"content", "x"}}, "error: missing required argument 'path'"},
      {"move_path", {{"destination", p("new.txt")}}, "<none>"},
      {"move_path",
       {{"source", "rel"}, {"destination", p("exists.txt")}},
       "Move will overwrite existing " + p("exists.txt")},
      {"copy_path",
       {{"source", p("x")}, {"destination", p("exists.txt")}},
       "Copy will overwrite existing " + p("exists.txt")},
      {"copy_path", {{"source", p("x")}, {"destination", outside}}, refused},
      {"copy_path", {{"source", p("x")}}, "error: missing required argument 'destination'"},
      {"delete_path", {{"path", p("exists.txt")}}, "Delete file " + p("exists.txt")},
      {"delete_path", {{"path", p("dir")}, {"recursive", true}}, "Delete directory " + p("dir")},
      {"delete_path", {{"path", p("missing")}}, "Delete file " + p("missing")},
      {"delete_path", {{"path", outside}}, refused},
      {"list_dir", Json::object(), "<none>"},
      {"read_file", {{"path", outside}}, "<none>"},
      {"no_such_tool", Json::object(), "<none>"},
      {"Delete_path", {{"path", p("exists.txt")}}, "<none>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decide(c.tool, c.args), c.expected) << c.tool << " " << c.args.dump();

  roots_.clear();
  EXPECT_EQ(decide("run_shell", {{"command", "ls"}}), "error: no allowed roots configured");
  EXPECT_EQ(decide("run_shell", Json::object()), "error: missing required argument 'command'");
}

TEST_F(ApprovalTest, TheFirstRootIsShownAsWritten) {
  roots_ = {base_ / "root/../root/", root_};
  EXPECT_EQ(decide("run_shell", {{"command", "kill 1"}}),
            "Run shell command in " + (base_ / "root/../root/").string() + ": kill 1");
}

TEST(Denial, ToolResult) {
  EXPECT_EQ(denied_tool_result().dump(), R"({"denied":"the user denied this operation; do not retry it"})");
}

}  // namespace
}  // namespace kivo::testing
