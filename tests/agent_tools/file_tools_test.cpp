/*
 * Runs the file tools and the shell tool by name with JSON arguments on real files, then checks
 * the JSON they return, the wording of their errors and what is left on disk. Tests reach the
 * tools through the fixture's call and error_of, or through execute_tool_blocking, which takes the
 * roots and the byte limit directly. The roots_ list decides which paths a tool accepts, and some
 * tests change it between calls. Two tests also change process-wide settings, the umask and the
 * file-size limit, and put them back before they end.
 */
#include "agent/tools/file_tools.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sstream>
#include <vector>

#include "agent_tools/tool_fixture.h"
#include "platform/posix_fs.h"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

class FileToolsTest : public ToolFixture {
 protected:
  // Builds the path text a tool receives, since tools take strings and refuse relative paths. An
  // empty argument gives the root itself with a trailing slash.
  std::string p(const std::string& relative) const { return (root_ / relative).string(); }
};

// Bytes this thread has asked the system to read so far.
std::uint64_t thread_read_bytes() {
  // The kernel lists one "name: value" pair per line, and rchar also counts reads served from the
  // page cache. The count belongs to the calling thread, so it covers a tool only if the tool runs
  // in that same thread. If the counter can't be found the result is 0.
  std::ifstream in("/proc/thread-self/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

TEST_F(FileToolsTest, DispatchAndArgumentErrors) {
  struct Case {
    std::string tool;
    Json args;
    std::string expected;
  };
  // Tool names match by exact case. A required argument that is null, has the wrong type or sits
  // in an array instead of an object is reported just like an absent one.
  const std::vector<Case> cases = {
      {"List_dir", Json::object(), "unknown tool: List_dir"},
      {"open_app", Json::object(), "unknown tool: open_app"},
      {"list_dir", {{"path", 42}}, "missing required argument 'path'"},
      {"read_file", {{"path", nullptr}}, "missing required argument 'path'"},
      {"file_info", Json::array({"/x"}), "missing required argument 'path'"},
      {"search_files", {{"root", p("")}}, "missing required argument 'query'"},
      {"move_path", {{"source", p("a")}}, "missing required argument 'destination'"},
      // The path is read (and refused) before the content is looked at.
      {"write_file",
       {{"path", outside_.string() + "/x"}},
       "path " + outside_.string() + "/x is outside the allowed roots"},
      {"write_file", {{"path", p("x")}}, "missing required argument 'content'"},
      {"run_shell", {{"cwd", p("")}}, "missing required argument 'command'"},
      {"run_shell", {{"command", "ls"}, {"cwd", "rel"}}, "path must be absolute: rel"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of(c.tool, c.args), c.expected) << c.tool << " " << c.args.dump();
  // The list is consulted at each call, so emptying it now changes the answer for a command that
  // names no outside path.
  roots_.clear();
  EXPECT_EQ(error_of("run_shell", {{"command", "ls"}, {"cwd", ""}}), "no allowed roots configured");
}

// The names are chosen so that each sorting rule shows: zed comes first as a folder although its
// name sorts last, and B (0x42) comes before a (0x61), which a case-blind sort would reverse.
TEST_F(FileToolsTest, ListDirSortsFoldersFirstThenNamesByByte) {
  write(root_ / "B.txt", "12345");
  write(root_ / "a.txt", "");
  fs::create_directory(root_ / "zed");
  fs::create_directory_symlink(root_ / "zed", root_ / "link");
  const auto listed = call("list_dir", {{"path", p("")}});
  ASSERT_TRUE(listed.ok()) << listed.error().chain();
  // A link to a folder is listed as a file and sorted among the files, because the entry describes
  // the link itself. Its size is therefore the length of the target path stored in it.
  const Json expected_entries = Json::array({
      {{"name", "zed"}, {"size", 0}, {"type", "dir"}},
      {{"name", "B.txt"}, {"size", 5}, {"type", "file"}},
      {{"name", "a.txt"}, {"size", 0}, {"type", "file"}},
      {{"name", "link"}, {"size", (root_ / "zed").string().size()}, {"type", "file"}},
  });
  EXPECT_EQ((*listed)["entries"], expected_entries);
  EXPECT_EQ((*listed)["total"], 4);
  EXPECT_EQ((*listed)["truncated"], false);
  // Offset 1 is just after the opening brace, so "entries" must be the first key, ahead of "total"
  // and "truncated".
  EXPECT_EQ(listed->dump().find("\"entries\""), 1u) << "keys are written in ascending order";
}

TEST_F(FileToolsTest, ListDirKeepsFiveHundredEntriesAndCountsAll) {
  // These are the two sides of the cap: 500 files are all returned and not marked truncated, while
  // 501 give 500 entries with a total of 501 and the mark set.
  for (int n : {500, 501}) {
    const fs::path folder = root_ / std::to_string(n);
    fs::create_directory(folder);
    for (int i = 0; i < n; ++i)
      write(folder / ("f" + std::to_string(i)), "");
    const auto listed = call("list_dir", {{"path", folder.string()}});
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ((*listed)["entries"].size(), 500u);
    EXPECT_EQ((*listed)["total"], n);
    EXPECT_EQ((*listed)["truncated"], n > 500);
  }
  write(root_ / "file.txt", "");
  // A plain file and a missing path give the same message, so a caller can't tell them apart by
  // its text.
  EXPECT_EQ(error_of("list_dir", {{"path", p("file.txt")}}), "cannot list " + p("file.txt"));
  EXPECT_EQ(error_of("list_dir", {{"path", p("missing")}}), "cannot list " + p("missing"));
}

TEST_F(FileToolsTest, ReadFileCutsAtTheLimitOnACharacterBoundary) {
  struct Case {
    std::string what;
    std::string bytes;
    std::uint64_t limit;
    std::string content;  // or the error
    bool truncated;
  };
  // One character of three bytes, so a limit can fall after its first or second byte.
  const std::string euro = "\xE2\x82\xAC";
  // With limit 4, "aaa" plus the three-byte character is cut after that character's first byte;
  // the other two are still read, so 6 bytes come back. In "aa\xE2\x82X" with limit 3 the next
  // bytes don't complete the character, so its start is dropped and "aa" remains. Truncated tells
  // whether the limit cut the file, so the short file that merely loses its broken tail reports
  // false.
  const std::vector<Case> cases = {
      {"short text", "hello", 100, "hello", false},
      {"exactly the limit", "hello", 5, "hello", false},
      {"cut in ASCII", "hello world", 5, "hello", true},
      {"cut inside a character finishes it", "aaa" + euro + "bbb", 4, "aaa" + euro, true},
      {"cut right after a character", "aaa" + euro + "bbb", 6, "aaa" + euro, true},
      {"a character cut at the limit that the file does not finish", "aa\xE2\x82X", 3, "aa", true},
      {"a short file ending inside a character loses only that", "hello\xE2\x82", 100, "hello", false},
      {"an invalid byte",
       "\xFF"
       "abc",
       100, "{} is not a UTF-8 text file", false},
      {"an invalid byte before an incomplete end",
       "ab\xFF"
       "c\xE2\x82",
       100, "{} is not a UTF-8 text file", false},
      {"a limit of zero", "abc", 0, "", true},
  };
  for (const Case& c : cases) {
    write(root_ / "f.txt", c.bytes);
    const auto result = call("read_file", {{"path", p("f.txt")}}, c.limit);
    // Expected content starting with "{}" marks a case that must fail; the braces stand for the
    // path in the message.
    if (c.content.starts_with("{}")) {
      ASSERT_FALSE(result.ok()) << c.what;
      EXPECT_EQ(result.error().message(), p("f.txt") + " is not a UTF-8 text file") << c.what;
      continue;
    }
    ASSERT_TRUE(result.ok()) << c.what << ": " << result.error().chain();
    EXPECT_EQ((*result)["content"], c.content) << c.what;
    // The size is that of the whole file, even when less content is returned: 11 for "hello world"
    // cut to 5.
    EXPECT_EQ((*result)["size"], c.bytes.size()) << c.what;
    EXPECT_EQ((*result)["truncated"], c.truncated) << c.what;
  }
}

TEST_F(FileToolsTest, ReadFileWithTheDefaultLimit) {
  write(root_ / "ascii.txt", std::string(300000, 'x'));
  const auto result = call("read_file", {{"path", p("ascii.txt")}});
  ASSERT_TRUE(result.ok());
  // With no limit passed, 262144 bytes (256 KiB) are returned, so 37856 of the 300000 are left
  // out.
  EXPECT_EQ((*result)["content"].get<std::string>(), std::string(262144, 'x'));
  EXPECT_EQ((*result)["size"], 300000);
  EXPECT_EQ((*result)["truncated"], true);
}

TEST_F(FileToolsTest, ReadFileOfAHugeFileReadsOnlyTheLimit) {
  constexpr std::uint64_t kSize = 300ull * 1024 * 1024;
  { std::ofstream create(root_ / "huge.bin"); }
  fs::resize_file(root_ / "huge.bin", kSize);  // sparse: no 300 MB written
  const std::uint64_t before = thread_read_bytes();
  const auto result = call("read_file", {{"path", p("huge.bin")}});
  const std::uint64_t read = thread_read_bytes() - before;
  ASSERT_TRUE(result.ok()) << result.error().chain();
  // The hole in a sparse file reads as zero bytes, which are valid UTF-8, so the content is
  // accepted as text.
  EXPECT_EQ((*result)["content"].get<std::string>(), std::string(262144, '\0'));
  EXPECT_EQ((*result)["size"], kSize);
  EXPECT_EQ((*result)["truncated"], true);
  // The 64 KiB of slack allows for small extra reads, such as those of the counter file itself.
  // Loading the whole 300 MiB first and cutting it afterwards would go far beyond this bound.
  EXPECT_LT(read, 262144u + 64 * 1024) << "read " << read << " bytes";
}

TEST_F(FileToolsTest, ReadFileRefusesWhatIsNoRegularFile) {
  // Opening a FIFO for reading normally waits for a writer, and none exists here, so a tool that
  // opened it the plain way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(root_ / "dir");
  for (const std::string name : {"fifo", "dir", "missing"}) {
    EXPECT_EQ(error_of("read_file", {{"path", p(name)}}), "cannot read " + p(name));
  }
  // The device must lie inside an allowed root, or the call would be refused for its path and
  // never reach the file type check. Reading /dev/zero to its end would never finish.
  roots_ = {"/dev"};
  EXPECT_EQ(error_of("read_file", {{"path", "/dev/zero"}}), "cannot read /dev/zero");
  // Writing to a FIFO with no reader does not hang either.
  roots_ = {root_};
  EXPECT_EQ(error_of("write_file", {{"path", p("fifo")}, {"content", "x"}}), "cannot write " + p("fifo"));
}

TEST_F(FileToolsTest, WriteFileCreatesFoldersAndCountsUtf8Bytes) {
  const auto written = call("write_file", {{"path", p("a/b/c/f.txt")}, {"content", "\xC3\xA9"}});
  ASSERT_TRUE(written.ok()) << written.error().chain();
  // One character of two bytes counts as 2. The extra parentheses keep the macro from splitting
  // the braced value at its commas.
  EXPECT_EQ(*written, (Json{{"bytes", 2}, {"written", p("a/b/c/f.txt")}}));
  EXPECT_EQ(read(root_ / "a/b/c/f.txt"), "\xC3\xA9");
  ASSERT_TRUE(call("write_file", {{"path", p("a/b/c/f.txt")}, {"content", "x"}}).ok());
  EXPECT_EQ(read(root_ / "a/b/c/f.txt"), "x") << "an existing file is replaced, not appended to";
  EXPECT_EQ(error_of("write_file", {{"path", p("a")}, {"content", "x"}}), "cannot write " + p("a"));
  write(root_ / "plain", "");
  // Here a parent of the target is a plain file, so creating the folders fails, and the message is
  // the bare system text without the "cannot write" prefix seen above.
  EXPECT_EQ(error_of("write_file", {{"path", p("plain/sub/f.txt")}, {"content", "x"}}), "Not a directory");
}

TEST_F(FileToolsTest, CreateDirMakesEveryMissingLevel) {
  EXPECT_EQ(*call("create_dir", {{"path", p("x/y/z")}}), (Json{{"created", p("x/y/z")}}));
  EXPECT_TRUE(fs::is_directory(root_ / "x/y/z"));
  EXPECT_TRUE(call("create_dir", {{"path", p("x/y/z")}}).ok()) << "an existing folder is no error";
  write(root_ / "file", "");
  EXPECT_EQ(error_of("create_dir", {{"path", p("file")}}), "cannot create " + p("file"));
}

TEST_F(FileToolsTest, MovePath) {
  write(root_ / "a.txt", "A");
  write(root_ / "b.txt", "B");
  EXPECT_EQ(error_of("move_path", {{"source", p("missing")}, {"destination", p("new/dir/x")}}),
            "source " + p("missing") + " does not exist");
  // The source has to be checked before the destination's parents are made, otherwise a failed
  // move would leave empty folders behind.
  EXPECT_FALSE(fs::exists(root_ / "new")) << "no folder is created for a missing source";

  EXPECT_EQ(*call("move_path", {{"source", p("a.txt")}, {"destination", p("new/dir/a.txt")}}),
            (Json{{"moved", p("a.txt")}, {"to", p("new/dir/a.txt")}}));
  EXPECT_EQ(read(root_ / "new/dir/a.txt"), "A");
  ASSERT_TRUE(call("move_path", {{"source", p("new/dir/a.txt")}, {"destination", p("b.txt")}}).ok());
  EXPECT_EQ(read(root_ / "b.txt"), "A") << "an existing destination file is replaced";
  ASSERT_TRUE(call("move_path", {{"source", p("new")}, {"destination", p("renamed")}}).ok());
  EXPECT_TRUE(fs::is_directory(root_ / "renamed/dir"));
  // A folder can't be moved into its own subtree; the system refuses such a rename.
  EXPECT_EQ(error_of("move_path", {{"source", p("renamed")}, {"destination", p("renamed/dir/inner")}}),
            "cannot move " + p("renamed") + " to " + p("renamed/dir/inner"));
}

TEST_F(FileToolsTest, CopyPath) {
  write(root_ / "a.txt", "hello");
  fs::create_directory(root_ / "folder");
  // A folder as source is refused before anything is created, unlike a missing source, which is
  // noticed only after the destination's folders exist.
  EXPECT_EQ(error_of("copy_path", {{"source", p("folder")}, {"destination", p("n1/copy")}}),
            "copy_path only copies files; copy directory contents individually");
  EXPECT_FALSE(fs::exists(root_ / "n1"));

  EXPECT_EQ(error_of("copy_path", {{"source", p("missing")}, {"destination", p("n2/copy")}}),
            "cannot copy " + p("missing") + " to " + p("n2/copy"));
  EXPECT_TRUE(fs::is_directory(root_ / "n2")) << "the destination's folders come first";
  EXPECT_FALSE(fs::exists(root_ / "n2/copy"));

  EXPECT_EQ(*call("copy_path", {{"source", p("a.txt")}, {"destination", p("n3/b.txt")}}),
            (Json{{"bytes", 5}, {"copied", p("a.txt")}, {"to", p("n3/b.txt")}}));
  EXPECT_EQ(read(root_ / "n3/b.txt"), "hello");
  // The second text is shorter on purpose: writing "hi" over "hello" without cutting the file
  // would leave "hillo".
  write(root_ / "a.txt", "hi");
  ASSERT_TRUE(call("copy_path", {{"source", p("a.txt")}, {"destination", p("n3/b.txt")}}).ok());
  EXPECT_EQ(read(root_ / "n3/b.txt"), "hi") << "an existing destination is replaced, not appended to";
}

TEST_F(FileToolsTest, CopyPathOntoItselfLeavesTheFileAlone) {
  write(root_ / "a.txt", "precious");
  // A hard link is a second name for the same file, so comparing paths can't detect it. Emptying
  // the destination before copying would destroy the source in all three cases.
  fs::create_hard_link(root_ / "a.txt", root_ / "hard.txt");
  fs::create_symlink(root_ / "a.txt", root_ / "soft.txt");
  for (const std::string destination : {"a.txt", "hard.txt", "soft.txt"}) {
    const auto copied = call("copy_path", {{"source", p("a.txt")}, {"destination", p(destination)}});
    ASSERT_FALSE(copied.ok()) << destination;
    // For the symbolic link the message names the file it leads to, so the destination appears as
    // a.txt; the hard link keeps its own name.
    EXPECT_EQ(copied.error().chain(), "cannot copy " + p("a.txt") + " to " +
                                          p(destination == "soft.txt" ? "a.txt" : destination) +
                                          ": source and destination are the same file");
    EXPECT_EQ(read(root_ / "a.txt"), "precious") << destination;
  }
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  // The mask keeps the permission bits together with setuid, setgid and sticky. The call follows
  // links, and a failure gives 0, which matches none of the modes expected below.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  // Directory order is unspecified, hence the sort. Hidden names are included, so a temporary file
  // left behind would show up in the comparison.
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FileToolsTest, WriteAndCopyReplaceAFileWholeKeepingItsMode) {
  // The umask belongs to the whole process, so the old value is kept and restored. With 027 a new
  // file gets 0666 & ~027 = 0640.
  const mode_t old_umask = ::umask(027);
  write(root_ / "report.txt", "old report");
  // This mode is one the umask would change: creating a file with 0604 under 027 gives 0600. The
  // check below therefore passes only if the mode is set explicitly on the replacement.
  ASSERT_EQ(::chmod((root_ / "report.txt").c_str(), 0604), 0);
  ASSERT_TRUE(call("write_file", {{"path", p("report.txt")}, {"content", "new report"}}).ok());
  EXPECT_EQ(read(root_ / "report.txt"), "new report");
  EXPECT_EQ(mode_of(root_ / "report.txt"), 0604u) << "a replaced file keeps its mode";
  ASSERT_TRUE(call("write_file", {{"path", p("fresh.txt")}, {"content", "x"}}).ok());
  EXPECT_EQ(mode_of(root_ / "fresh.txt"), 0640u) << "a new file: 0666 less the umask";

  write(root_ / "tool.sh", "#!/bin/sh\n");
  // Under the umask 0751 would become 0750, so this too shows that the mode is applied after
  // creation. It also replaces the 0604 the destination had.
  ASSERT_EQ(::chmod((root_ / "tool.sh").c_str(), 0751), 0);
  ASSERT_TRUE(call("copy_path", {{"source", p("tool.sh")}, {"destination", p("report.txt")}}).ok());
  EXPECT_EQ(read(root_ / "report.txt"), "#!/bin/sh\n");
  EXPECT_EQ(mode_of(root_ / "report.txt"), 0751u) << "a copy has its source's mode, as before";
  EXPECT_EQ(names_in(root_), (std::vector<std::string>{"fresh.txt", "report.txt", "tool.sh"}));
  ::umask(old_umask);

  // The new contents fill an owner-only temporary file, whatever the umask and the final mode.
  ::umask(0);
  auto dir = platform::Dir::open(root_);
  ASSERT_TRUE(dir.ok());
  unsigned while_filling = 0;
  // Calling replace_file directly lets the callback look at the file while it is being filled, a
  // moment that can't be seen through write_file.
  ASSERT_TRUE(dir->replace_file("fresh.txt", [&](const platform::File& file) -> Status {
    while_filling = file.status()->permissions;
    return file.write_all("secret");
  }));
  ::umask(old_umask);
  EXPECT_EQ(while_filling, 0600u);
  EXPECT_EQ(mode_of(root_ / "fresh.txt"), 0640u);
}

TEST_F(FileToolsTest, AWriteOrCopyThatFailsLeavesTheOldFileByteForByteAndNoTemporaryFile) {
  const std::string old_report(90000, 'o');
  write(root_ / "out/report.txt", old_report);
  write(root_ / "big.txt", std::string(153000, 'n'));

  // A file-size limit stands in for a small disk: the new contents stop part-way (this works for root
  // too, where a full disk might not).
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with "File too large", which the tools can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // The limit lies between the old 90000 bytes and the new 153000, so writing starts well and then
  // fails. Only the soft limit is lowered, because an unprivileged process could not raise the
  // hard one again. Both source files are written before this point, as big.txt would not fit
  // under it.
  small.rlim_cur = 110592;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Results are only stored here and checked once the limit and the handler are restored, since a
  // failing ASSERT returns at once and would leave both changed for later tests.
  const auto written =
      call("write_file", {{"path", p("out/report.txt")}, {"content", std::string(153000, 'n')}});
  const auto copied = call("copy_path", {{"source", p("big.txt")}, {"destination", p("out/report.txt")}});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().chain(), "cannot write " + p("out/report.txt") + ": File too large");
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().chain(),
            "cannot copy " + p("big.txt") + " to " + p("out/report.txt") + ": File too large");
  EXPECT_EQ(read(root_ / "out/report.txt"), old_report);
  EXPECT_EQ(names_in(root_ / "out"), std::vector<std::string>{"report.txt"});
}

TEST_F(FileToolsTest, DeletePath) {
  write(root_ / "full/inner.txt", "x");
  fs::create_directory(root_ / "empty");
  write(root_ / "file.txt", "x");
  const std::string not_empty = "directory not empty — pass recursive: true";
  EXPECT_EQ(error_of("delete_path", {{"path", p("full")}}), not_empty);
  // Only the JSON boolean true turns on recursion; the string "true" and the number 1 count as not
  // set, so a loosely typed argument can't delete a full folder.
  EXPECT_EQ(error_of("delete_path", {{"path", p("full")}, {"recursive", "true"}}), not_empty);
  EXPECT_EQ(error_of("delete_path", {{"path", p("full")}, {"recursive", 1}}), not_empty);
  EXPECT_EQ(error_of("delete_path", {{"path", p("missing")}}), p("missing") + " does not exist");

  EXPECT_EQ(*call("delete_path", {{"path", p("empty")}}), (Json{{"deleted", p("empty")}}));
  EXPECT_EQ(*call("delete_path", {{"path", p("file.txt")}}), (Json{{"deleted", p("file.txt")}}));
  EXPECT_EQ(*call("delete_path", {{"path", p("full")}, {"recursive", true}}), (Json{{"deleted", p("full")}}));
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(FileToolsTest, RecursiveDeleteNeverFollowsLinks) {
  write(outside_ / "keep/secret.txt", "secret");
  write(root_ / "tree/a/b.txt", "x");
  // One link leads to a folder and one to a file, both outside the root. Deleting must remove the
  // links themselves; descending into link_dir would remove secret.txt.
  fs::create_directory_symlink(outside_ / "keep", root_ / "tree/a/link_dir");
  fs::create_symlink(outside_ / "keep/secret.txt", root_ / "tree/link_file");
  ASSERT_TRUE(call("delete_path", {{"path", p("tree")}, {"recursive", true}}).ok());
  EXPECT_FALSE(fs::exists(root_ / "tree"));
  EXPECT_EQ(read(outside_ / "keep/secret.txt"), "secret");
}

TEST_F(FileToolsTest, FileInfo) {
  write(root_ / "f.txt", "12345");
  const auto info = call("file_info", {{"path", p("f.txt")}});
  ASSERT_TRUE(info.ok());
  EXPECT_EQ((*info)["path"], p("f.txt"));
  EXPECT_EQ((*info)["size"], 5);
  EXPECT_EQ((*info)["type"], "file");
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The minute of tolerance covers whole-second rounding and the time between writing the file and
  // reading the clock.
  EXPECT_NEAR((*info)["modified_epoch_secs"].get<double>(), static_cast<double>(now), 60.0);

  using namespace std::chrono;
  // A time before 1970 would be a negative number of seconds, and the tool gives null instead. The
  // conversion is needed because file times use their own clock, whose epoch may differ from the
  // system clock's.
  fs::last_write_time(root_ / "f.txt", file_clock::from_sys(sys_seconds(sys_days{1969y / June / 1})));
  EXPECT_TRUE((*call("file_info", {{"path", p("f.txt")}}))["modified_epoch_secs"].is_null());
  fs::create_directory_symlink(root_, root_ / "link");
  // Unlike list_dir, this tool follows a link and describes its target.
  EXPECT_EQ((*call("file_info", {{"path", p("link")}}))["type"], "dir");
  EXPECT_EQ(error_of("file_info", {{"path", p("missing")}}), "cannot stat " + p("missing"));
}

TEST_F(FileToolsTest, RunsOnTheBlockingBodyWithItsOwnCopies) {
  write(root_ / "f.txt", "abc");
  // The last argument is the read limit in bytes, so "abc" comes back as "ab".
  const auto result = execute_tool_blocking("read_file", {{"path", p("f.txt")}}, roots_, 2);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ((*result)["content"], "ab");
  // The command gives no cwd and still runs, so that argument is optional when a root is
  // configured.
  const auto shell = execute_tool_blocking("run_shell", {{"command", "printf hi"}}, roots_, 2);
  ASSERT_TRUE(shell.ok()) << shell.error().chain();
  EXPECT_EQ((*shell)["stdout"], "hi");
}

}  // namespace
}  // namespace kivo::testing
