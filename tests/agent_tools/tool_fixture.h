// A scratch area for the file tool tests: an allowed root and a folder outside it, both removed afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "agent/tools/execute.h"
#include "util/text.h"

namespace kivo::testing {

class ToolFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = std::filesystem::canonical(std::filesystem::temp_directory_path()) / ("kivo-tools-" + uuid_v4());
    root_ = base_ / "root";
    outside_ = base_ / "outside";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(outside_);
    roots_ = {root_};
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  static void write(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  Result<Json> call(std::string_view name, const Json& args,
                    std::uint64_t max_read_bytes = kDefaultMaxReadBytes) {
    return execute_tool(name, args, roots_, max_read_bytes);
  }

  // The outermost message of a failed call, or "<ok>" with the result when it succeeded.
  std::string error_of(std::string_view name, const Json& args) {
    const auto result = call(name, args);
    return result.ok() ? "<ok> " + result->dump() : result.error().message();
  }

  std::filesystem::path base_;
  std::filesystem::path root_;
  std::filesystem::path outside_;
  AllowedRoots roots_;
};

}  // namespace kivo::testing
