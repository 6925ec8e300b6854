#include "agent/tools/sandbox.h"

#include <vector>

#include "agent_tools/tool_fixture.h"
#include "platform/posix_fs.h"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

class SandboxTest : public ToolFixture {
 protected:
  void SetUp() override {
    ToolFixture::SetUp();
    write(root_ / "inside.txt", "in");
    fs::create_directories(root_ / "sub");
    write(outside_ / "secret.txt", "secret");
    fs::create_symlink(outside_, root_ / "link_out");
    fs::create_symlink(outside_ / "missing_target", root_ / "dangling_out");
    fs::create_symlink("sub/new_target", root_ / "dangling_in");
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
  const std::vector<Case> cases = {
      {"no roots", {}, outside_message},
      {"an empty root", {""}, outside_message},
      {"a relative root", {"root"}, outside_message},
      {"a root that no longer exists", {base_ / "gone"}, outside_message},
      {"a missing root before a good one", {base_ / "gone", root_}, file},
      {"a root written through a link", {base_ / "root_link"}, file},
      {"the file system root", {"/"}, file},
  };
  fs::create_directory_symlink(root_, base_ / "root_link");
  for (const Case& c : cases) {
    const auto result = ensure_in_allowed_roots(file, c.roots);
    EXPECT_EQ(result.ok() ? result->string() : result.error().message(), c.expected) << c.what;
  }
}

TEST_F(SandboxTest, DanglingLinksCanNeverLeadAWriteOutside) {
  const std::string target = (outside_ / "missing_target").string();
  const std::string refused = "path " + target + " is outside the allowed roots";
  EXPECT_EQ(error_of("write_file", {{"path", (root_ / "dangling_out").string()}, {"content", "x"}}), refused);
  EXPECT_EQ(error_of("create_dir", {{"path", (root_ / "dangling_out" / "d").string()}}),
            "path " + target + "/d is outside the allowed roots");
  write(root_ / "src.txt", "payload");
  EXPECT_EQ(error_of("copy_path", {{"source", (root_ / "src.txt").string()},
                                   {"destination", (root_ / "dangling_out").string()}}),
            refused);
  EXPECT_EQ(error_of("move_path", {{"source", (root_ / "src.txt").string()},
                                   {"destination", (root_ / "dangling_out").string()}}),
            refused);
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
  EXPECT_FALSE(platform::Dir::open(root_ / "link_out" / "new", true).ok());
  EXPECT_FALSE(fs::exists(outside_ / "new"));
  auto root = platform::Dir::open(root_);
  ASSERT_TRUE(root.ok());
  fs::create_symlink(outside_ / "secret.txt", root_ / "file_link");
  EXPECT_FALSE(root->open_file("file_link", platform::OpenMode::read).ok());
  EXPECT_FALSE(root->open_file("file_link", platform::OpenMode::write_create).ok());
  EXPECT_FALSE(root->open_file("dangling_out", platform::OpenMode::write_create).ok());
  EXPECT_FALSE(fs::exists(outside_ / "missing_target"));
  EXPECT_EQ(read(outside_ / "secret.txt"), "secret");
}

TEST_F(SandboxTest, ANulInAPathNeverReachesTheSystemAsAShorterPath) {
  const std::string path = (root_ / "inside.txt").string() + std::string(1, '\0') + "junk";
  EXPECT_EQ(error_of("file_info", {{"path", path}}).substr(0, 12), "cannot stat ");
  EXPECT_NE(error_of("read_file", {{"path", path}}).substr(0, 4), "<ok>");
}

}  // namespace
}  // namespace kivo::testing
