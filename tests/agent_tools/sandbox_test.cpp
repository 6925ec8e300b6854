/*
 * Checks that a path is resolved through links and dot-dot steps before it is compared with the
 * allowed roots, and that the file tools obey the result. A shared fixture builds a root folder, a
 * sibling folder outside it and links between the two. Most tests feed tables of paths to
 * ensure_in_allowed_roots and compare either the resolved path or the refusal text. Others call
 * the tools by name and then look at the disk, since a correct message alone would not prove that
 * nothing was written. The lower-level folder handle is tested too, because a link may appear
 * between the check and the operation.
 */
#include "agent/tools/sandbox.h"

#include <algorithm>
#include <vector>

#include "agent_tools/tool_fixture.h"
#include "platform/posix_fs.h"
#include "support/scoped_env.h"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

// Adds links of every shape the tests need to the base fixture's folders. The base SetUp has to
// run first, as root_ and outside_ are used right after it.
class SandboxTest : public ToolFixture {
 protected:
  void SetUp() override {
    ToolFixture::SetUp();
    write(root_ / "inside.txt", "in");
    fs::create_directories(root_ / "sub");
    write(outside_ / "secret.txt", "secret");
    fs::create_symlink(outside_, root_ / "link_out");
    // The target is deliberately missing: an existence test on the link reports nothing there, yet
    // a write through it would create a file outside. Resolution therefore has to read the link
    // itself.
    fs::create_symlink(outside_ / "missing_target", root_ / "dangling_out");
    fs::create_symlink("sub/new_target", root_ / "dangling_in");
    // A relative target counts from the folder holding the link, not from the root. From root/sub,
    // two steps up reach the parent of the root, and the rest leads to outside/rel_target.
    fs::create_symlink("../../outside/rel_target", root_ / "sub" / "dangling_rel_out");
    fs::create_symlink(root_ / "loop", root_ / "loop");
  }
};

TEST_F(SandboxTest, ResolvesInsideAndRefusesEverythingThatLeadsOut) {
  const std::string r = root_.string();
  const std::string o = outside_.string();
  struct Case {
    std::string what;
    std::string path;
    std::string expected;  // the resolved path, or the error message
  };
  const std::vector<Case> cases = {
      {"existing file", r + "/inside.txt", r + "/inside.txt"},
      {"the root itself", r, r},
      {"repeated separators and a trailing one", "/" + r + "//sub/", r + "/sub"},
      {"missing levels keep their names", r + "/new/sub/f.txt", r + "/new/sub/f.txt"},
      {"dot-dot inside the root", r + "/sub/../inside.txt", r + "/inside.txt"},
      {"dot-dot over a missing folder", r + "/m1/../f.txt", r + "/f.txt"},
      {"missing path ending in dot-dot", r + "/m1/m2/..", "path has no file name"},
      {"dot-dot climbing out", r + "/../outside/secret.txt",
       "path " + o + "/secret.txt is outside the allowed roots"},
      {"a path outside", o + "/secret.txt", "path " + o + "/secret.txt is outside the allowed roots"},
      {"a sibling sharing the root's prefix", r + "x/a.txt",
       "path " + r + "x/a.txt is outside the allowed roots"},
      {"a linked folder pointing out", r + "/link_out/secret.txt",
       "path " + o + "/secret.txt is outside the allowed roots"},
      {"a missing path under a link", r + "/link_out/new/f.txt",
       "path " + o + "/new/f.txt is outside the allowed roots"},
      {"a dangling link pointing out", r + "/dangling_out",
       "path " + o + "/missing_target is outside the allowed roots"},
      {"a missing path under a dangling link", r + "/dangling_out/a/b.txt",
       "path " + o + "/missing_target/a/b.txt is outside the allowed roots"},
      {"a relative dangling link pointing out", r + "/sub/dangling_rel_out",
       "path " + o + "/rel_target is outside the allowed roots"},
      {"a dangling link that stays inside", r + "/dangling_in", r + "/sub/new_target"},
      {"a link loop", r + "/loop", "Too many levels of symbolic links"},
      {"a relative path", "inside.txt", "path must be absolute: inside.txt"},
      {"a dot-relative path", "./inside.txt", "path must be absolute: ./inside.txt"},
      {"an empty path", "", "path must be absolute: "},
      {"a path with a drive prefix", "C:\\x", "path must be absolute: C:\\x"},
  };
  for (const Case& c : cases) {
    // Success and failure are folded into one string, so a path that is wrongly accepted shows up
    // as a mismatch that prints the path.
    const auto result = ensure_in_allowed_roots(c.path, roots_);
    EXPECT_EQ(result.ok() ? result->string() : result.error().message(), c.expected) << c.what;
  }
}

TEST_F(SandboxTest, RootsAreCheckedAfreshAndUnusableOnesNeverMatch) {
  const std::string file = (root_ / "inside.txt").string();
  const std::string outside_message = "path " + file + " is outside the allowed roots";
  struct Case {
    std::string what;
    AllowedRoots roots;
    std::string expected;
  };
  // An unusable root is passed over and does not stop the search, so a missing root before a good
  // one still lets the file through. The empty list and the empty root must not be read as
  // "everything allowed". For a root written through a link, the result is the real path, without
  // the link's name.
  const std::vector<Case> cases = {
      {"no roots", {}, outside_message},
      {"an empty root", {""}, outside_message},
      {"a relative root", {"root"}, outside_message},
      {"a root that no longer exists", {base_ / "gone"}, outside_message},
      {"a missing root before a good one", {base_ / "gone", root_}, file},
      {"a root written through a link", {base_ / "root_link"}, file},
      {"the file system root", {"/"}, file},
  };
  // The table above holds only path text, so the link may be made after it, but it must exist
  // before the first check runs.
  fs::create_directory_symlink(root_, base_ / "root_link");
  for (const Case& c : cases) {
    const auto result = ensure_in_allowed_roots(file, c.roots);
    EXPECT_EQ(result.ok() ? result->string() : result.error().message(), c.expected) << c.what;
  }
}

TEST_F(SandboxTest, DanglingLinksCanNeverLeadAWriteOutside) {
  const std::string target = (outside_ / "missing_target").string();
  const std::string refused = "path " + target + " is outside the allowed roots";
  // The refusal names the link's target, which proves the link was resolved rather than treated as
  // a free name inside the root.
  EXPECT_EQ(error_of("write_file", {{"path", (root_ / "dangling_out").string()}, {"content", "x"}}), refused);
  EXPECT_EQ(error_of("create_dir", {{"path", (root_ / "dangling_out" / "d").string()}}),
            "path " + target + "/d is outside the allowed roots");
  // Copy and move need a source that exists, so that the destination is the sole reason left for
  // the refusal.
  write(root_ / "src.txt", "payload");
  EXPECT_EQ(error_of("copy_path", {{"source", (root_ / "src.txt").string()},
                                   {"destination", (root_ / "dangling_out").string()}}),
            refused);
  EXPECT_EQ(error_of("move_path", {{"source", (root_ / "src.txt").string()},
                                   {"destination", (root_ / "dangling_out").string()}}),
            refused);
  // Had any of the four calls gone through the link, this target would now exist. The source must
  // also still be there, because a refused move may not remove it.
  EXPECT_FALSE(fs::exists(outside_ / "missing_target"));
  EXPECT_TRUE(fs::exists(root_ / "src.txt"));

  // A dangling link that stays inside the roots is written through, and the result names its target.
  const auto written = call("write_file", {{"path", (root_ / "dangling_in").string()}, {"content", "x"}});
  ASSERT_TRUE(written.ok()) << written.error().chain();
  EXPECT_EQ((*written)["written"], (root_ / "sub" / "new_target").string());
  EXPECT_EQ(read(root_ / "sub" / "new_target"), "x");
}

TEST_F(SandboxTest, OperationsWalkPathsWithoutFollowingLinks) {
  // A link that appears after a path was checked makes the operation fail instead of following it.
  EXPECT_FALSE(platform::Dir::open(root_ / "link_out").ok());
  // The missing folder "new" lies behind the link, so the next check looks on the far side to see
  // that none was made there.
  EXPECT_FALSE(platform::Dir::open(root_ / "link_out" / "new", true).ok());
  EXPECT_FALSE(fs::exists(outside_ / "new"));
  auto root = platform::Dir::open(root_);
  ASSERT_TRUE(root.ok());
  // The link is made after the root was opened, which imitates a change between the path check and
  // the use of the handle.
  fs::create_symlink(outside_ / "secret.txt", root_ / "file_link");
  EXPECT_FALSE(root->open_file("file_link", platform::OpenMode::read).ok());
  // The link's target exists here, so following it would open the outside file for writing. The
  // read at the end of the test shows that its content survived.
  EXPECT_FALSE(root->open_file("file_link", platform::OpenMode::write_create).ok());
  // Here the target is missing, so a followed link would create it. That is a separate case from
  // opening an existing file.
  EXPECT_FALSE(root->open_file("dangling_out", platform::OpenMode::write_create).ok());
  EXPECT_FALSE(fs::exists(outside_ / "missing_target"));
  EXPECT_EQ(read(outside_ / "secret.txt"), "secret");
}

TEST_F(SandboxTest, PathsOfAnyLengthAndDepthAreAnsweredAtOnce) {
  const std::string r = root_.string();
  std::string deep_missing = r;  // many missing levels, just within the system's limit
  // Each pass adds two characters, so the path ends at 3998 or 3999 characters. With a short root
  // that makes well over a thousand missing levels, which would show up any cost that grows
  // steeply with depth.
  while (deep_missing.size() + 2 < 4000)
    deep_missing += "/d";
  std::string deep_climbing = r;  // levels that fold away again
  // Each "/m/.." is five characters, so 600 of them add 3000 and, with a short root, the whole
  // path stays under the system's limit. They fold back to the root, leaving just inside.txt.
  for (int i = 0; i < 600; ++i)
    deep_climbing += "/m/..";
  std::string just_within = r;  // the system's limit is 4096 bytes with the final NUL
  // Names are at most 200 characters per pass, because a single name has its own limit of 255
  // bytes on Linux. The last pass usually lands on 4095: at 4000 characters it adds a slash and 94
  // more.
  while (just_within.size() < 4094)
    just_within += "/" + std::string(std::min<std::size_t>(200, 4094 - just_within.size()), 'x');
  // If exactly 201 characters were left before 4095 minus one, the loop stops at 4094 and this
  // adds the last "x". Otherwise the length is 4095 already and nothing changes.
  just_within.resize(4095, 'x');
  const std::string just_over = just_within + "x";
  std::string huge = r;  // 120 000 characters in short names
  while (huge.size() < 120000)
    huge += "/abcdefgh";
  const std::string too_long = "File name too long";
  struct Case {
    std::string what;
    std::string path;
    std::string expected;
  };
  // Both limits give the same message: the length of the whole path and the length of one name.
  // The 300-character name fails although its path is short. For the row under a link, the root
  // prefix is cut from the huge path so that its long tail hangs below link_out.
  const std::vector<Case> cases = {
      {"many missing levels", deep_missing, deep_missing},
      {"levels that fold away", deep_climbing + "/inside.txt", r + "/inside.txt"},
      {"a path of 120 000 characters", huge, too_long},
      {"the same under a link", r + "/link_out" + huge.substr(r.size()), too_long},
      {"one name longer than the system allows", r + "/" + std::string(300, 'n'), too_long},
      {"a path just over the system's limit", just_over, too_long},
      {"a path just within it", just_within, just_within},
  };
  for (const Case& c : cases) {
    const auto result = ensure_in_allowed_roots(c.path, roots_);
    EXPECT_EQ(result.ok() ? result->string() : result.error().message(), c.expected) << c.what;
  }
  // The tools answer with the same message.
  EXPECT_EQ(error_of("list_dir", {{"path", huge}}), too_long);
  EXPECT_EQ(error_of("write_file", {{"path", huge}, {"content", "x"}}), too_long);
}

TEST_F(SandboxTest, KivosOwnFoldersAreRefusedWhateverTheRoots) {
  ScopedEnv env;
  // Both folders are placed inside the root on purpose. The ordinary root check would accept them,
  // so a refusal can come only from the rule about the program's own folders.
  const fs::path config = root_ / "xdg-config" / "com.vandrel.kivo";
  const fs::path data = root_ / "xdg-data" / "com.vandrel.kivo";
  env.set("XDG_CONFIG_HOME", (root_ / "xdg-config").string())
      .set("XDG_DATA_HOME", (root_ / "xdg-data").string());
  write(config / "tokens.json", "sealed");
  write(config / "config.json", "{}");
  // This name begins with the protected name but is a different folder. It must stay reachable, so
  // the rule has to compare whole components.
  fs::create_directories(root_ / "xdg-config" / "com.vandrel.kivo2");
  fs::create_directory_symlink(config, root_ / "to_config");
  fs::create_symlink(data / "missing", root_ / "dangling_to_data");
  const auto refused = [](const fs::path& path) {
    return "path " + path.string() + " is outside the allowed roots";
  };

  // The second round allows the whole file system, to show that even the widest root does not open
  // these folders.
  for (const AllowedRoots& roots : {roots_, AllowedRoots{"/"}}) {
    SCOPED_TRACE(roots.front().string());
    // The tool calls further down take their roots from this member, so it has to change along
    // with the direct checks.
    roots_ = roots;
    struct Case {
      std::string what;
      std::string path;
      std::string expected;
    };
    // The data folder does not exist yet and is still refused, so the rule cannot depend on
    // finding it on disk. The folder above remains allowed, since only the program's own
    // subfolders are closed.
    const std::vector<Case> cases = {
        {"the configuration folder", config.string(), refused(config)},
        {"the token file", (config / "tokens.json").string(), refused(config / "tokens.json")},
        {"a new file in it", (config / "new" / "x.txt").string(), refused(config / "new" / "x.txt")},
        {"through a link", (root_ / "to_config" / "config.json").string(), refused(config / "config.json")},
        {"spelled with dot-dot", (config / ".." / "com.vandrel.kivo" / "config.json").string(),
         refused(config / "config.json")},
        {"the data folder, not yet made", (data / "recordings").string(), refused(data / "recordings")},
        {"through a dangling link", (root_ / "dangling_to_data").string(), refused(data / "missing")},
        {"a sibling sharing the name's start", (root_ / "xdg-config" / "com.vandrel.kivo2").string(),
         (root_ / "xdg-config" / "com.vandrel.kivo2").string()},
        {"the folder above", (root_ / "xdg-config").string(), (root_ / "xdg-config").string()},
    };
    for (const Case& c : cases) {
      const auto result = ensure_in_allowed_roots(c.path, roots_);
      EXPECT_EQ(result.ok() ? result->string() : result.error().message(), c.expected) << c.what;
    }
    EXPECT_EQ(error_of("read_file", {{"path", (config / "tokens.json").string()}}),
              refused(config / "tokens.json"));
    EXPECT_EQ(error_of("list_dir", {{"path", config.string()}}), refused(config));
    EXPECT_EQ(error_of("write_file", {{"path", (config / "config.json").string()}, {"content", "{}"}}),
              refused(config / "config.json"));
    // The working folder alone is the reason for refusal here; the command text names a file
    // without any path.
    EXPECT_EQ(error_of("run_shell", {{"command", "cat tokens.json"}, {"cwd", config.string()}}),
              refused(config));
  }
  EXPECT_EQ(read(config / "tokens.json"), "sealed");

  // The default folders when the XDG variables are unset: under the home folder.
  env.unset("XDG_CONFIG_HOME").unset("XDG_DATA_HOME").set("HOME", (root_ / "home").string());
  const fs::path home_config = root_ / "home" / ".config" / "com.vandrel.kivo";
  const fs::path home_data = root_ / "home" / ".local" / "share" / "com.vandrel.kivo";
  EXPECT_EQ(error_of("write_file", {{"path", (home_config / "config.json").string()}, {"content", "{}"}}),
            refused(home_config / "config.json"));
  EXPECT_EQ(error_of("create_dir", {{"path", (home_data / "recordings").string()}}),
            refused(home_data / "recordings"));
  // Neither refused call may leave parent folders behind, and home was never made by the test
  // itself.
  EXPECT_FALSE(fs::exists(root_ / "home"));
  // A shell whose first root lies in them has no working folder there either.
  roots_ = {home_config};
  EXPECT_EQ(error_of("run_shell", {{"command", "ls"}}), refused(home_config));
}

TEST_F(SandboxTest, ANulInAPathNeverReachesTheSystemAsAShorterPath) {
  // The one-character constructor is needed because appending "\0" as a C string would add
  // nothing. A system call given these bytes would stop at the NUL and see the existing
  // inside.txt.
  const std::string path = (root_ / "inside.txt").string() + std::string(1, '\0') + "junk";
  // Twelve characters cover "cannot stat " with its final space; the rest of the message is left
  // open.
  EXPECT_EQ(error_of("file_info", {{"path", path}}).substr(0, 12), "cannot stat ");
  EXPECT_NE(error_of("read_file", {{"path", path}}).substr(0, 4), "<ok>");
}

}  // namespace
}  // namespace kivo::testing
