/*
 * Searches real temporary trees through the search_files tool and checks which names match, in
 * what order they come and when the result is capped. Each test writes its files first, then
 * searches, and reads the "results" list and the "capped" flag from the returned JSON. An empty
 * query matches every name, which lets the walk itself be observed. One test lowers the process's
 * descriptor limit for a while and has to restore it, since later tests share the process.
 */
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "agent_tools/tool_fixture.h"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

class SearchFilesTest : public ToolFixture {
 protected:
  // Extra arguments are merged over the default root, so a test can replace "root" as well as add
  // a query. A failed call is recorded and yields a null value.
  Json search(const Json& extra) {
    Json args = {{"root", root_.string()}};
    args.update(extra);
    const auto result = call("search_files", args);
    EXPECT_TRUE(result.ok()) << result.error().chain();
    return result.ok() ? *result : Json();
  }

  // A set drops order and duplicates, so tests that use it do not depend on the order in which a
  // folder lists its entries.
  std::set<std::string> paths_of(const Json& result) {
    std::set<std::string> paths;
    for (const Json& item : result["results"])
      paths.insert(item["path"].get<std::string>());
    return paths;
  }

  std::string p(const std::string& relative) const { return (root_ / relative).string(); }
};

TEST_F(SearchFilesTest, MatchesCaseInsensitivelyAndSkipsToolFolders) {
  write(root_ / "modules.txt", "");
  write(root_ / "My_Modules.md", "");
  write(root_ / "other.txt", "");
  write(root_ / "node_modules/modules_inner.txt", "");
  write(root_ / ".git/modules", "");
  write(root_ / "target/modules_built", "");
  write(root_ / "Target/modules_kept.txt", "");  // the skip test is case-sensitive
  write(root_ / "deep/er/MODULES.rs", "");
  write(outside_ / "modules_outside.txt", "");
  fs::create_directory_symlink(outside_, root_ / "modules_link");  // listed, never entered

  const Json result = search({{"query", "MODULES"}});
  // The link's own name matches, but modules_outside.txt behind it is absent, which shows that the
  // walk did not enter it.
  EXPECT_EQ(paths_of(result),
            (std::set<std::string>{p("modules.txt"), p("My_Modules.md"), p("Target/modules_kept.txt"),
                                   p("deep/er/MODULES.rs"), p("modules_link")}));
  for (const Json& item : result["results"]) {
    EXPECT_EQ(item["type"], "file") << item["path"] << ": a link is a file";
  }
  EXPECT_EQ(result["capped"], false);
}

TEST_F(SearchFilesTest, WalksDepthFirstWithTheRootFirst) {
  write(root_ / "a/x/1.txt", "");
  write(root_ / "a/2.txt", "");
  write(root_ / "b/3.txt", "");
  write(root_ / "4.txt", "");
  const Json result = search({{"query", ""}});
  std::vector<std::string> order;
  for (const Json& item : result["results"])
    order.push_back(item["path"].get<std::string>());
  // Eight entries: the root, the folders a, a/x and b, and the four files.
  ASSERT_EQ(order.size(), 8u);
  EXPECT_EQ(order[0], root_.string());
  EXPECT_EQ(result["results"][0]["type"], "dir");
  // Every folder's contents follow it directly, before anything outside it.
  for (const std::string folder : {"a", "a/x", "b"}) {
    const auto at = std::find(order.begin(), order.end(), p(folder));
    ASSERT_NE(at, order.end());
    // The added slash keeps the folder itself, and any sibling whose name merely starts the same,
    // from counting as inside.
    const auto inside = [&](const std::string& path) { return path.starts_with(p(folder) + "/"); };
    // Skips the unbroken run of contents after the folder. An inside entry found later would mean
    // the walk left the folder and came back. Order among siblings is left open.
    const auto first_outside = std::find_if_not(at + 1, order.end(), inside);
    EXPECT_EQ(std::count_if(first_outside, order.end(), inside), 0) << folder;
  }
}

TEST_F(SearchFilesTest, LimitsResults) {
  for (int i = 0; i < 600; ++i)
    write(root_ / ("hit" + std::to_string(i)), "");
  struct Case {
    Json max_results;
    std::size_t count;
    bool capped;
  };
  // Whole numbers from 0 up are honoured up to a ceiling of 500, so 1000 gives 500. A negative,
  // fractional, text or null limit falls back to 100. Zero is a real limit: it returns nothing and
  // counts as capped.
  const std::vector<Case> cases = {
      {1000, 500, true},    {-5, 100, true}, {2.5, 100, true}, {"7", 100, true},
      {nullptr, 100, true}, {0, 0, true},    {3, 3, true},
  };
  for (const Case& c : cases) {
    const Json result = search({{"query", "HIT"}, {"max_results", c.max_results}});
    EXPECT_EQ(result["results"].size(), c.count) << c.max_results;
    EXPECT_EQ(result["capped"], c.capped) << c.max_results;
  }
  // The limit also has to be clamped when it comes from parsed JSON text instead of a C++ int: 600
  // becomes 500.
  const Json parsed_limit = search(Json::parse(R"({"query": "hit", "max_results": 600})"));
  EXPECT_EQ(parsed_limit["results"].size(), 500u);
}

TEST_F(SearchFilesTest, CappedWhenTheLimitIsReachedExactly) {
  write(root_ / "one.txt", "");
  write(root_ / "two.txt", "");
  // Just two names match and the limit is two, so "capped" means that the limit was reached, not
  // that more matches are known to exist.
  const Json result = search({{"query", ".txt"}, {"max_results", 2}});
  EXPECT_EQ(result["results"].size(), 2u);
  EXPECT_EQ(result["capped"], true);
}

TEST_F(SearchFilesTest, RootNamesCountToo) {
  write(root_ / "node_modules/index.js", "");
  write(root_ / "rootdir/x.txt", "");
  Json result = search({{"root", p("node_modules")}, {"query", ""}});
  EXPECT_TRUE(result["results"].empty()) << "a root with a skipped name yields nothing";
  // Only the folder's own name matches. The file x.txt has "rootdir" in its path but not in its
  // name, so the query is tested against names alone.
  result = search({{"root", p("rootdir")}, {"query", "ROOT"}});
  ASSERT_EQ(result["results"].size(), 1u);
  EXPECT_EQ(result["results"][0]["path"], p("rootdir"));
  EXPECT_EQ(error_of("search_files", {{"root", outside_.string()}, {"query", "x"}}),
            "path " + outside_.string() + " is outside the allowed roots");
}

// The highest descriptor number the process has open.
int highest_open_descriptor() {
  // Starts at standard error's number as a floor. The listing's own descriptor is among the
  // entries, so the answer can be higher than what stays open afterwards.
  int highest = 2;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit))
      highest = std::max(highest, std::stoi(name));
  }
  return highest;
}

TEST_F(SearchFilesTest, ATreeDeeperThanTheDescriptorLimitIsSearchedWhole) {
  constexpr int kDepth = 150;
  fs::path folder = root_;
  for (int level = 0; level < kDepth; ++level) {
    write(folder / ("f" + std::to_string(level) + ".txt"), "");
    folder /= "d";
  }
  write(folder / "leaf.txt", "");
  // The limit must be given: the default of 100 would cut off the 302 entries (2 * 150 + 2) and
  // hide a lost deep level.
  const Json everything = search({{"query", ""}, {"max_results", 500}});
  ASSERT_EQ(everything["results"].size(),
            2u * kDepth + 2);  // the root, each level's folder and file, the leaf

  // A handful of descriptors to spare, far fewer than the tree has levels.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Puts the limit back even if an exception leaves the test early. It keeps a reference, so the
  // saved value must be declared before it and thus outlive it.
  struct Restore {
    const struct rlimit& limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};
  struct rlimit lowered = saved;
  // The limit is one more than the highest number allowed. If the highest in use is 5, it becomes
  // 18, leaving 6 to 17 as twelve new ones. The hard limit stays as it was, so the soft one can be
  // raised again.
  lowered.rlim_cur = static_cast<rlim_t>(highest_open_descriptor() + 1 + 12);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const Json limited = search({{"query", ""}, {"max_results", 500}});
  ::setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_EQ(limited, everything);  // the same entries in the same walk order
  EXPECT_TRUE(paths_of(limited).contains((folder / "leaf.txt").string()));
}

TEST_F(SearchFilesTest, NonUnicodeNamesAreShownWithReplacementCharacters) {
  // The byte E9 followed by a hyphen is not valid UTF-8. The file is still found by the readable
  // part of its name, and the bad byte is shown as U+FFFD, three bytes in the expected path.
  write(root_ / "caf\xE9-notes.txt", "");
  write(root_ / "\xC3\x89T\xC3\x89.txt", "");
  const Json result = search({{"query", "notes"}});
  ASSERT_EQ(result["results"].size(), 1u);
  EXPECT_EQ(result["results"][0]["path"], p("caf\xEF\xBF\xBD-notes.txt"));
  EXPECT_EQ(search({{"query", "\xC3\xA9t\xC3\xA9"}})["results"].size(), 1u)
      << "non-ASCII names lower-case too";
}

}  // namespace
}  // namespace kivo::testing
