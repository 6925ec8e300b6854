// search_files over a generated tree of 100k files, next to `find -iname` on the same tree.
// The tree is built once under $TMPDIR and kept for later runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "agent/tools/execute.h"

namespace {

namespace fs = std::filesystem;

// Times an in-process file search against a shell pipeline over one shared tree, which the first
// benchmark to run builds or reuses. The marker file doesn't record these constants, so a changed
// value takes effect only once the kept tree is deleted.
constexpr int kTopFolders = 100;
constexpr int kSubFolders = 10;
constexpr int kFilesPerFolder = 100;  // 100 * 10 * 100 = 100k files
constexpr int kNeedleEvery = 1000;    // 100 names match the query

const fs::path& tree() {
  static const fs::path root = [] {
    const fs::path path = fs::temp_directory_path() / "kivo-bench-search-tree";
    // The marker is written last, so a tree left by an interrupted build is removed and rebuilt.
    if (fs::exists(path / ".complete")) return path;
    fs::remove_all(path);
    int n = 0;
    for (int top = 0; top < kTopFolders; ++top) {
      for (int sub = 0; sub < kSubFolders; ++sub) {
        const fs::path folder = path / ("dir_" + std::to_string(top)) / ("sub_" + std::to_string(sub));
        fs::create_directories(folder);
        for (int f = 0; f < kFilesPerFolder; ++f, ++n) {
          // `n` runs on across folders: 0, 1000, 2000 and so on match, giving one needle per top
          // folder, such as dir_1/sub_0/Needle_1000.txt.
          const std::string name = (n % kNeedleEvery == 0 ? "Needle_" : "file_") + std::to_string(n) + ".txt";
          std::ofstream(folder / name).put('x');
        }
      }
    }
    std::ofstream(path / ".complete").put('\n');
    return path;
  }();
  return root;
}

void BM_search_files(benchmark::State& state) {
  const kivo::AllowedRoots roots = {tree()};
  // The limit of 500 exceeds the 100 matches, and the query's case differs from the names', as in
  // the `-iname` run.
  const kivo::Json args = {{"root", tree().string()}, {"query", "NEEDLE"}, {"max_results", 500}};
  std::size_t found = 0;
  for (auto _ : state) {
    const auto result = kivo::execute_tool("search_files", args, roots, kivo::kDefaultMaxReadBytes);
    if (!result.ok()) throw std::runtime_error(result.error().chain());
    found = (*result)["results"].size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_search_files)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_find_iname(benchmark::State& state) {
  const std::string command = "find '" + tree().string() + "' -iname '*needle*' | wc -l";
  std::size_t found = 0;
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run find");
    // `wc` prints only after `find` closes its output, so this read waits for the whole walk.
    if (std::fscanf(pipe, "%zu", &found) != 1) found = 0;
    ::pclose(pipe);
  }
  state.counters["matches"] = static_cast<double>(found);
}
// Wall time is needed here because the work happens in child processes.
BENCHMARK(BM_find_iname)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
