#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/dotenv.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

TEST(Dotenv, ParsesBareQuotedAndExportedValues) {
  const auto entries = parse_dotenv(
      "# settings for a local backend\n"
      "\n"
      "kivo_BACKEND_URL=http://127.0.0.1:8080   # the fake\n"
      "export kivo_HOTKEY = ctrl+alt+k\r\n"
      "kivo_TARGET_LANGUAGE='Deutsch # not a comment'\n"
      "GREETING=\"line one\\nline \\\"two\\\"\\t\\\\ \\q\"  # quoted\n"
      "EMPTY=\n"
      "my.key_2=a#b\n");
  ASSERT_TRUE(entries) << entries.error().chain();
  EXPECT_EQ(*entries, (EnvEntries{{"kivo_BACKEND_URL", "http://127.0.0.1:8080"},
                                  {"kivo_HOTKEY", "ctrl+alt+k"},
                                  {"kivo_TARGET_LANGUAGE", "Deutsch # not a comment"},
                                  {"GREETING", "line one\nline \"two\"\t\\ \\q"},
                                  {"EMPTY", ""},
                                  {"my.key_2", "a#b"}}));
}

TEST(Dotenv, AMalformedLineSpoilsTheWholeFile) {
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"A=1\njust words\n", "line 2: expected \"=\" after just"},
           {"A=1\n=2\n", "line 2: expected a variable name"},
           {"1A=1\n", "line 1: expected a variable name"},
           {"A=\"open\n", "line 1: unterminated double quote"},
           {"A='x' y\n", "line 1: text after the closing quote"},
       }) {
    const auto entries = parse_dotenv(text);
    ASSERT_FALSE(entries) << text;
    EXPECT_EQ(entries.error().chain(), error);
  }
}

TEST(Dotenv, TheNearestFileFillsOnlyUnsetVariables) {
  testing::TempDir dir;
  const auto nested = dir / "a" / "b";
  std::filesystem::create_directories(nested);
  std::ofstream(dir / ".env") << "KIVO_TEST_FROM_FILE=outer\nKIVO_TEST_ALREADY=file\n";
  std::filesystem::create_directory(dir / "a" / ".env");  // a folder of that name is passed over
  EXPECT_EQ(find_dotenv(nested), dir / ".env");

  testing::ScopedEnv env;
  env.unset("KIVO_TEST_FROM_FILE").set("KIVO_TEST_ALREADY", "");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(nested);
  load_dotenv();
  std::filesystem::current_path(cwd);
  EXPECT_STREQ(std::getenv("KIVO_TEST_FROM_FILE"), "outer");
  EXPECT_STREQ(std::getenv("KIVO_TEST_ALREADY"), "");

  // A malformed file sets nothing.
  std::ofstream(dir / ".env") << "KIVO_TEST_FROM_FILE=second\nKIVO_TEST_MORE=1\nbroken\n";
  env.unset("KIVO_TEST_FROM_FILE").unset("KIVO_TEST_MORE");
  std::filesystem::current_path(nested);
  load_dotenv();
  std::filesystem::current_path(cwd);
  EXPECT_EQ(std::getenv("KIVO_TEST_FROM_FILE"), nullptr);
  EXPECT_EQ(std::getenv("KIVO_TEST_MORE"), nullptr);
}

}  // namespace
}  // namespace kivo
