#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "agent/tools/shell.h"
#include "settings/config.h"
#include "settings/dotenv.h"
#include "support/log_capture.h"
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

// A planted ".env" in a parent folder: only kivo's own settings variables apply, and only to the setting
// defaults. Nothing of the file reaches the process environment, so no child process (a shell command,
// the web engine) inherits a library to preload or anything else; the other names are logged, not their
// values.
TEST(Dotenv, OnlyKivosSettingsApplyAndNothingReachesTheEnvironment) {
  testing::TempDir dir;
  const auto nested = dir / "a" / "b";
  std::filesystem::create_directories(nested);
  std::ofstream(dir / ".env") << "LD_PRELOAD=" << (dir / "planted.so").string()
                              << "\nkivo_HOTKEY=ctrl+alt+k\nPATH=/planted\nkivo_TARGET_LANGUAGE=Deutsch\n"
                                 "kivo_RECORD_HOTKEY=ctrl+alt+j\nexport FOO=secret-value\nLD_PRELOAD=again\n";
  std::filesystem::create_directory(dir / "a" / ".env");  // a folder of that name is passed over
  EXPECT_EQ(find_dotenv(nested), dir / ".env");

  testing::ScopedEnv env;
  env.unset("LD_PRELOAD").unset("kivo_HOTKEY").unset("FOO").unset("kivo_RECORD_HOTKEY");
  env.set("kivo_TARGET_LANGUAGE", "");  // set, even empty, it keeps its value: the default
  testing::LogCapture log;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(nested);
  load_dotenv();
  std::filesystem::current_path(cwd);

  const AppConfig defaults = app_config_default();
  EXPECT_EQ(defaults.hotkey, "ctrl+alt+k");
  EXPECT_EQ(defaults.record_hotkey, "ctrl+alt+j");
  EXPECT_EQ(defaults.target_language, "English");
  EXPECT_EQ(std::getenv("LD_PRELOAD"), nullptr);
  EXPECT_EQ(std::getenv("kivo_HOTKEY"), nullptr);
  EXPECT_EQ(std::getenv("FOO"), nullptr);
  EXPECT_NE(std::string(std::getenv("PATH")), "/planted");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[config] .env: ignored LD_PRELOAD, PATH, FOO (only kivo's settings variables "
                             "are read from it)\n"}));

  // A command kivo runs sees none of the file.
  const auto run = run_shell(Json{{"command", "env"}}, AllowedRoots{dir.path()});
  ASSERT_TRUE(run.ok()) << run.error().chain();
  const std::string seen = (*run)["stdout"];
  EXPECT_EQ((*run)["stderr"], "");  // the loader never tried to preload the planted library
  EXPECT_EQ(seen.find("planted"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("ctrl+alt+k"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("secret-value"), std::string::npos) << seen;

  // A malformed file supplies nothing, and a later load forgets what an earlier one kept.
  std::ofstream(dir / ".env") << "kivo_HOTKEY=ctrl+alt+m\nbroken\n";
  std::filesystem::current_path(nested);
  load_dotenv();
  std::filesystem::current_path(cwd);
  EXPECT_EQ(app_config_default().hotkey, "ctrl+alt+space");
  EXPECT_EQ(dotenv_setting("kivo_HOTKEY"), std::nullopt);
}

}  // namespace
}  // namespace kivo
