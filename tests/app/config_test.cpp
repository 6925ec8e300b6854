/*
 * Checks how settings are read from config.json, written back, kept private on disk and turned
 * into folder paths. The fixture moves the home and configuration folders into a temporary folder
 * and captures the log, so a test can write the file, call load_config or save_config, and then
 * compare the record, the folder and the log. Rejected input is followed to its end: defaults in
 * memory, one log line and the old file under a new name. Some tests change process-wide state
 * such as the environment, umask or file-size limit, so that state must be restored before the
 * next test runs.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup_services.h"
#include "private_home.h"
#include "settings/config.h"
#include "settings/config_file.h"
#include "settings/config_state.h"
#include "settings/folders.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testing::read_text_file;
using testing::write_text_file;

// Every test gets its own home and configuration folder and no `kivo_` overrides.
class ConfigTest : public ::testing::Test {
 protected:
  // The members are constructed before this body runs, so the folder and the environment can be
  // handed over here, and the log capture already exists when a test makes its first call.
  ConfigTest() { testing::use_private_home(dir_, env_); }

  // Spelled out here instead of asked of the code under test, so a changed location makes tests
  // fail rather than moving along with them.
  fs::path config_dir() const { return dir_ / "config" / "com.vandrel.kivo"; }
  fs::path config_file() const { return config_dir() / "config.json"; }
  void write_config(std::string_view text) { write_text_file(config_file(), text); }
  // Returns an empty list when the folder doesn't exist, because directory_iterator would throw on
  // it. The order of the entries is unspecified, so callers check that there is exactly one before
  // they use index 0.
  std::vector<fs::path> set_aside_files() const {
    std::vector<fs::path> found;
    if (!fs::exists(config_dir())) return found;
    for (const auto& entry : fs::directory_iterator(config_dir())) {
      // Searching backwards from position 0 can match only at the start of the name, which makes
      // this a prefix test. The text after the prefix may be anything.
      if (entry.path().filename().string().rfind("config.json.bad-", 0) == 0) found.push_back(entry.path());
    }
    return found;
  }

  // The order matters: members are destroyed in reverse, so the folder outlives the environment
  // settings that point into it.
  testing::TempDir dir_;
  testing::ScopedEnv env_;
  testing::LogCapture log_;
};

// Goes through the three sources from weakest to strongest: built-in defaults, then environment
// overrides, then values in the file. The overrides set midway stay in force to the end, and the
// later checks depend on that.
TEST_F(ConfigTest, DefaultsAndEnvironmentOverrides) {
  AppConfig config = load_config();
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_FALSE(fs::exists(config_file())) << "loading never writes";
  EXPECT_EQ(config.backend_url, kDefaultBackendUrl);
  EXPECT_EQ(config.website_url, kDefaultWebsiteUrl);
  EXPECT_EQ(config.hotkey, "ctrl+alt+space");
  EXPECT_EQ(config.record_hotkey, "ctrl+alt+r");
  EXPECT_EQ(config.target_language, "English");
  EXPECT_EQ(config.theme, "system");
  EXPECT_EQ(config.agent, AgentConfig{});
  EXPECT_TRUE(config.agent.unrestricted_filesystem);
  EXPECT_EQ(config.agent.max_read_bytes, 262144u);
  EXPECT_EQ(config.browser.port, 8765);
  EXPECT_EQ(config.browser.token, "");
  EXPECT_EQ(config.meetings.stop_debounce_secs, 30u);
  EXPECT_FALSE(config.onboarded);
  EXPECT_TRUE(config.launch_at_startup);

  // Set, untrimmed; empty counts as absent.
  env_.set("kivo_HOTKEY", " alt+k ")
      .set("kivo_BACKEND_URL", "http://127.0.0.1:9/")
      .set("kivo_RECORD_HOTKEY", "");
  // These bytes can't start any UTF-8 sequence, so this variable is set and not empty but still
  // has to lose to the default.
  env_.set("kivo_TARGET_LANGUAGE", "German").set("kivo_WEBSITE_URL", "\xff\xfe");
  config = load_config();
  EXPECT_EQ(config.hotkey, " alt+k ");
  EXPECT_EQ(config.backend_url, "http://127.0.0.1:9/");
  EXPECT_EQ(config.record_hotkey, "ctrl+alt+r");
  EXPECT_EQ(config.target_language, "German");
  EXPECT_EQ(config.website_url, kDefaultWebsiteUrl) << "not valid UTF-8 counts as absent";

  // An empty object or array gives the same; a value in the file beats the override.
  for (const char* text : {"{}", " [ ] "}) {
    // Neither text names a key, so each field must come from the same place as without a file.
    // Comparing with the earlier record shows that the overrides still apply when a file exists.
    write_config(text);
    EXPECT_EQ(load_config(), config) << text;
  }
  // The override " alt+k " is still set at this point, so getting the file's value proves the
  // precedence and not just the parsing.
  write_config(R"({"hotkey": "ctrl+shift+x"})");
  EXPECT_EQ(load_config().hotkey, "ctrl+shift+x");
  EXPECT_TRUE(log_.lines().empty());
}

// Covers the unusual forms that are accepted without a log line. Sections and fields that are left
// out take their defaults, and an array fills the fields of a record by position.
TEST_F(ConfigTest, ReadingRulesForPresentSectionsArrayFormsAndUnknownKeys) {
  struct Case {
    std::string text;
    std::function<void(const AppConfig&)> check;
  };
  const std::vector<Case> cases = {
      {R"({"browser": {"port": 9000}})",
       [](const AppConfig& c) {
         // Naming one key of a section must not blank the others: only the port changes, while
         // enabled, token and max_steps keep their defaults.
         EXPECT_EQ(c.browser, (BrowserConfig{.enabled = true, .port = 9000, .token = "", .max_steps = 30}));
       }},
      {R"(["http://b"])",
       [](const AppConfig& c) {
         // Array elements follow the order in which the fields are saved, so a single element sets
         // backend_url and the remaining fields keep their defaults. Reordering the fields would
         // change what such a file means.
         AppConfig expected = app_config_default();
         expected.backend_url = "http://b";
         EXPECT_EQ(c, expected);
       }},
      {R"({"desktop": [40]})",
       [](const AppConfig& c) {
         // The same rule inside a section: 40 becomes the first field, and the missing second one
         // stays at 1920.
         EXPECT_EQ(c.desktop, (DesktopConfig{40, 1920}));
       }},
      {R"({"agent": {"default_output_dir": null, "allowed_roots": ["/a", "/b"]}})",
       [](const AppConfig& c) {
         // Null is accepted here because the field is optional; for a plain string such as theme
         // it is an error that rejects the whole file.
         EXPECT_EQ(c.agent.default_output_dir, std::nullopt);
         EXPECT_EQ(c.agent.allowed_roots, (std::vector<std::string>{"/a", "/b"}));
       }},
      {R"({"agent": {"default_output_dir": ""}, "theme": "", "hotkey": "", "browser": {"port": 0}})",
       [](const AppConfig& c) {
         // Empty text and port 0 are real values when they come from the file. That differs from
         // the environment, where an empty variable counts as absent.
         EXPECT_EQ(c.agent.default_output_dir, std::optional<std::string>(""));
         EXPECT_EQ(c.theme, "");
         EXPECT_EQ(c.hotkey, "");
         EXPECT_EQ(c.browser.port, 0);
       }},
      {R"({"Theme": "dark", "foo": {"x": 1, "x": 2}, "profile": {"bar": [], "name": "Ann"}})",
       [](const AppConfig& c) {
         EXPECT_EQ(c.theme, "system") << "keys are matched exactly";
         // The unknown key "foo" repeats "x" inside its object and the file is still accepted.
         // Repeating a known key, such as theme or port, gets the file rejected.
         EXPECT_EQ(c.profile.name, "Ann");
       }},
  };
  for (const auto& c : cases) {
    write_config(c.text);
    SCOPED_TRACE(c.text);
    c.check(load_config());
  }
  // The streamed part is evaluated only if the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(log_.lines().empty()) << log_.lines().front();
}

// Pins the exact wording and position of each error. Positions count from 1 and stand at the last
// character read: in {"theme": "dark",} the closing brace is character 18, and 70000 inside the
// browser object ends at column 26. In the long array, column 53 is the opening quote of the
// fourteenth element, one more than the record has fields.
TEST_F(ConfigTest, RejectedFilesFallBackWholeWithOneLineAndAreSetAside) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"theme": "dark",})", "trailing comma at line 1 column 18"},
      {"null", "invalid type: null, expected struct AppConfig at line 1 column 4"},
      {"{\"theme\": \"dark\",\n \"theme\": \"light\"}", "duplicate field `theme` at line 2 column 8"},
      {R"({"browser": {"port": 1, "port": 2}})", "duplicate field `port` at line 1 column 30"},
      {R"({"browser": {"port": 70000}})", "invalid value: integer `70000`, expected u16 at line 1 column 26"},
      {R"({"browser": {"port": -1}})", "invalid value: integer `-1`, expected u16 at line 1 column 23"},
      {R"({"agent": {"max_steps": 2.5}})",
       "invalid type: floating point `2.5`, expected u32 at line 1 column 27"},
      {R"({"theme": null})", "invalid type: null, expected a string at line 1 column 14"},
      {R"({"agent": {"default_output_dir": 5}})",
       "invalid type: integer `5`, expected path string at line 1 column 34"},
      {R"({"profile": "x"})", "invalid type: string \"x\", expected struct UserProfile at line 1 column 15"},
      {R"({"meetings": true})",
       "invalid type: boolean `true`, expected struct MeetingsConfig at line 1 column 17"},
      {R"(["a","b",{},{},{},{},"h","r","t","th",{},false,true,"extra"])",
       "trailing characters at line 1 column 53"},
      {"{\"hotkey\": \"a\xff\"}", "stream did not contain valid UTF-8"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    // The cases share one folder, so the file set aside by the previous case has to go or the
    // count below would be two.
    for (const auto& old : set_aside_files())
      fs::remove(old);
    log_.clear();
    write_config(text);
    // A file is taken whole or not at all: the case with the trailing comma has already given a
    // theme of "dark", yet the result must hold the default theme.
    EXPECT_EQ(load_config(), app_config_default());
    ASSERT_EQ(log_.lines().size(), 1u);
    EXPECT_EQ(log_.lines()[0], "[config] falling back to defaults: " + message + "\n");
    // Nothing the user wrote is lost: the file moved aside unchanged, and a save can't overwrite it.
    const auto aside = set_aside_files();
    ASSERT_EQ(aside.size(), 1u);
    // The comparison covers the raw bytes, including the byte order mark and the invalid \xff, so
    // moving the file must not re-encode or tidy it.
    EXPECT_EQ(read_text_file(aside[0]), text);
    EXPECT_FALSE(fs::exists(config_file()));
  }
}

// Compares the saved text character by character, so key order, two-space indentation, empty lists
// on one line and the missing final newline are all part of the format. A new setting needs its
// place in the expected text too.
TEST_F(ConfigTest, SavingWritesEveryKeyInOrderAndReadsBackTheSameRecord) {
  AppConfig config = app_config_default();
  config.backend_url = "http://localhost:1";
  config.website_url = "https://web";
  config.profile.name = "Ann \"A\" Lee";
  // Mixes characters that must be escaped (tab, control character) with ones that must be written
  // as they are (é and the slash).
  config.profile.use_cases = {"write", "tabs\tand\u0001ctl é/"};
  // The largest unsigned 64-bit value. It would come back changed if it passed through a double or
  // a signed integer on the way.
  config.agent.max_read_bytes = 18446744073709551615u;
  config.browser.token = "tok";
  ASSERT_TRUE(save_config(config));
  const std::string expected = R"({
  "backend_url": "http://localhost:1",
  "website_url": "https://web",
  "agent": {
    "allowed_roots": [],
    "unrestricted_filesystem": true,
    "default_output_dir": null,
    "max_steps": 25,
    "max_read_bytes": 18446744073709551615
  },
  "desktop": {
    "max_steps": 30,
    "max_image_edge": 1920
  },
  "browser": {
    "enabled": true,
    "port": 8765,
    "token": "tok",
    "max_steps": 30
  },
  "meetings": {
    "auto_record": false,
    "poll_secs": 3,
    "start_debounce_secs": 6,
    "stop_debounce_secs": 30
  },
  "hotkey": "ctrl+alt+space",
  "record_hotkey": "ctrl+alt+r",
  "target_language": "English",
  "theme": "system",
  "profile": {
    "name": "Ann \"A\" Lee",
    "role": "",
    "field": "",
    "organization": "",
    "expertise": "",
    "use_cases": [
      "write",
      "tabs\tand\u0001ctl é/"
    ],
    "tone": "",
    "language": ""
  },
  "onboarded": false,
  "launch_at_startup": true
})";
  EXPECT_EQ(read_text_file(config_file()), expected);
  EXPECT_TRUE(fs::is_directory(dir_ / "home" / "kivo")) << "the output folder is created";

  // Every value survives a round trip, also through the compact form.
  config.agent = {{"/x", "/y"}, false, (dir_ / "out").string(), 0, 1};
  // Neighbouring numbers differ, so two fields swapped while writing or reading would make the
  // comparison fail.
  config.desktop = {1, 2};
  // 65535 and 4294967295 are the largest values the 16-bit and 32-bit fields can hold; 70000 for
  // the port is refused in the rejection test.
  config.browser = {false, 65535, "t", 4294967295u};
  config.meetings = {true, 5, 6, 7};
  config.hotkey = "Ctrl+Alt+KeyK";
  // A hotkey of blanks must come back as blanks, neither trimmed nor replaced by the default.
  config.record_hotkey = "  ";
  config.target_language = "Français";
  config.theme = "dark";
  config.profile = {"n", "r", "f", "o", "e", {}, "t", "l"};
  config.onboarded = true;
  config.launch_at_startup = false;
  ASSERT_TRUE(save_config(config));
  EXPECT_EQ(load_config(), config);
  EXPECT_EQ(*app_config_from_json(Json::parse(app_config_to_json(config).dump())), config);
  EXPECT_TRUE(fs::is_directory(dir_ / "out"));
}

TEST_F(ConfigTest, UnknownKeysDoNotSurviveALoadAndSave) {
  write_config(R"({"foo": 1, "agent": {"bar": 2}, "theme": "light"})");
  ASSERT_TRUE(save_config(load_config()));
  const Json saved = Json::parse(read_text_file(config_file()));
  // Thirteen is the number of top-level keys in a saved file. The unknown key would make it
  // fourteen, so this number has to grow with each new top-level setting.
  EXPECT_EQ(saved.size(), 13u);
  EXPECT_FALSE(saved.contains("foo"));
  EXPECT_FALSE(saved["agent"].contains("bar"));
  EXPECT_EQ(saved["theme"], "light");
}

// Makes a save fail halfway and checks that the old content can still be read. Writing straight
// into config.json would fail here, because the file would already be cut short when the error
// arrives.
TEST_F(ConfigTest, AFailedWriteLeavesThePreviousFileIntact) {
  AppConfig config = app_config_default();
  config.theme = "dark";
  ASSERT_TRUE(save_config(config));
  const std::string before = read_text_file(config_file());

  // A file-size limit makes the write fail part-way (this works for root too).
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default this signal ends the process when a write crosses the limit. With the signal
  // ignored, the write returns error 27 instead, which is the path under test.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Starts from a copy so that only the soft limit changes. An unprivileged process may raise the
  // soft limit again up to the hard one, but it can't raise a lowered hard limit.
  struct rlimit small = old_limit;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  config.theme = "light";
  // The result is only stored here and checked once the limit and the handler are back. A failing
  // ASSERT leaves the function at once and would leave the 64-byte limit on later tests.
  const Status saved = save_config(config);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "File too large (os error 27)");
  EXPECT_EQ(read_text_file(config_file()), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(config_dir()), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
  EXPECT_EQ(load_config().theme, "dark");
}

// Returns 0 when the path can't be examined, which matches none of the expected modes. The mask
// drops the file type bits and keeps the permission, set-id and sticky bits.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// The process's umask for the life of one case.
class ScopedUmask {
 public:
  // umask can't be read without setting it: the call installs the new mask and returns the
  // previous one, which the destructor puts back.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  // A copy would restore the mask a second time, possibly after another scope had set its own.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// Runs each starting state through a load and a save and expects 0600 for the file and 0700 for
// the folder. The cases with umask 000 matter most, since nothing then narrows the mode asked for
// at creation.
TEST_F(ConfigTest, TheFileWithThePairingTokenIsOwnerOnlyInAnOwnerOnlyFolder) {
  struct Case {
    const char* name;
    mode_t umask;
    unsigned folder_mode;  // 0: no folder yet
    unsigned file_mode;    // 0: no file yet
  };
  const Case cases[] = {
      {"new file, new folder", 022, 0, 0},
      {"existing 0644 file in a 0755 folder", 022, 0755, 0644},
      {"new file under umask 000", 0, 0, 0},
      {"existing 0666 file in a 0777 folder under umask 000", 0, 0777, 0666},
  };
  for (const Case& c : cases) {
    fs::remove_all(config_dir());
    if (c.folder_mode != 0) {
      fs::create_directories(config_dir());
      // The mode is set explicitly because creation is subject to the umask in force: under 022 a
      // requested 0777 would end up as 0755.
      ASSERT_EQ(::chmod(config_dir().c_str(), c.folder_mode), 0);
    }
    if (c.file_mode != 0) {
      write_config("{}");
      ASSERT_EQ(::chmod(config_file().c_str(), c.file_mode), 0);
    }
    // Installed after the starting files are made and restored at the end of each round, so it
    // affects the load and the save but not the setup of the next case.
    const ScopedUmask mask(c.umask);
    AppConfig config = load_config();
    if (c.file_mode != 0) {
      EXPECT_EQ(mode_of(config_file()), 0600u) << c.name << ": made private when read";
    }
    config.browser.token = "secret-token";
    ASSERT_TRUE(save_config(config)) << c.name;
    EXPECT_EQ(mode_of(config_file()), 0600u) << c.name;
    EXPECT_EQ(mode_of(config_dir()), 0700u) << c.name;
    EXPECT_EQ(load_config().browser.token, "secret-token") << c.name;
  }
}

TEST_F(ConfigTest, TemporaryFilesOfInterruptedWritesInKivosFoldersGoAtStartAndNothingElse) {
  const fs::path data = dir_ / "data" / "com.vandrel.kivo";
  const fs::path meeting = data / "recordings" / "2024-05-01_10-00-00";
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(meeting);
  fs::create_directories(elsewhere);
  // Cleaning goes down into the recordings, so this link offers a way out of kivo's folders. The
  // matching file behind it has to survive.
  fs::create_directory_symlink(elsewhere, data / "recordings" / "linked");
  write_config("{}");
  // The names share one pattern: a leading dot, the target's name, ".tmp-" and eight lower-case
  // hexadecimal digits. They lie at different depths, from the configuration folder down to a
  // single meeting.
  const std::vector<fs::path> stale = {
      config_dir() / ".config.json.tmp-0a1b2c3d", config_dir() / ".tokens.json.tmp-ffffffff",
      data / ".state.json.tmp-12345678",          meeting / ".transcript.txt.tmp-9abcdef0",
      meeting / ".meta.json.tmp-00000000",
  };
  const std::vector<fs::path> kept = {
      config_dir() / "config.json",
      config_dir() / ".config.json.tmp-notmine!",  // not kivo's name pattern
      config_dir() / "config.json.tmp-0a1b2c3d",   // no leading dot
      config_dir() / ".config.json.tmp-0A1B2C3D",  // kivo writes lower-case digits only
      data / "notes.txt",
      meeting / "transcript.txt",
      elsewhere / ".report.txt.tmp-0a1b2c3d",  // reached only through a link
      dir_ / "home" / ".draft.txt.tmp-0a1b2c3d",
  };
  for (const auto& path : stale)
    write_text_file(path, "partial");
  for (const auto& path : kept) {
    // config.json already holds "{}" and must keep it: overwritten with "keep" it would no longer
    // parse, and the load at the end would set it aside.
    if (!fs::exists(path)) write_text_file(path, "keep");
  }
  fs::create_directory(config_dir() / ".folder.tmp-0a1b2c3d");  // a folder is never removed
  // The link's target is never created. exists() follows links and would report false even with
  // the link in place, so the check below looks at the link itself.
  fs::create_symlink(elsewhere / "target", config_dir() / ".link.tmp-0a1b2c3d");

  remove_interrupted_writes();
  for (const auto& path : stale)
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
  for (const auto& path : kept)
    EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::is_directory(config_dir() / ".folder.tmp-0a1b2c3d"));
  EXPECT_TRUE(fs::is_symlink(config_dir() / ".link.tmp-0a1b2c3d"));
  EXPECT_EQ(load_config(), app_config_default());
}

TEST_F(ConfigTest, UnreadableFileIsKeptAndTheUnknownFolderIsReported) {
  // A folder where the file should be cannot be read; it is moved aside, not replaced.
  fs::create_directories(config_file() / "inner");
  EXPECT_EQ(load_config(), app_config_default());
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_EQ(log_.lines()[0], "[config] falling back to defaults: Is a directory (os error 21)\n");
  ASSERT_EQ(set_aside_files().size(), 1u);
  EXPECT_TRUE(fs::is_directory(set_aside_files()[0] / "inner"));
  // Saving works again because the move has freed the path; with the folder still there, no file
  // could take its name.
  EXPECT_TRUE(save_config(app_config_default()));

  log_.clear();
  // Without both variables there is no place to look for the file, so loading has nothing to set
  // aside and still returns defaults. Saving can't fall back in that way and must report the
  // failure.
  env_.unset("HOME").unset("XDG_CONFIG_HOME");
  EXPECT_EQ(load_config(), app_config_default());
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_EQ(log_.lines()[0],
            "[config] falling back to defaults: cannot resolve app config dir: unknown path\n");
  const Status saved = save_config(app_config_default());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "cannot resolve app config dir");
}

TEST_F(ConfigTest, ConfigFolderFollowsXdgThenHome) {
  EXPECT_EQ(*config_file_path(), config_file());
  EXPECT_TRUE(fs::is_directory(config_dir()));
  // The XDG rules accept absolute paths only, so a relative value counts as unset and the path is
  // built from HOME.
  env_.set("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_EQ(*config_file_path(), dir_ / "home" / ".config" / "com.vandrel.kivo" / "config.json");
}

// A parsed value no longer knows its place in the text, so the messages carry no line or column.
// An array with too many elements is therefore reported by its length: 14 for the record of 13
// fields, 6 for the agent section of 5.
TEST_F(ConfigTest, ReadingAParsedValueReportsLengthsInsteadOfPositions) {
  const auto error = [](std::string_view text) {
    auto r = app_config_from_json(Json::parse(text));
    return r ? "<ok>" : r.error().message();
  };
  EXPECT_EQ(error(R"(["a","b",{},{},{},{},"h","r","t","th",{},false,true,"extra"])"),
            "invalid length 14, expected fewer elements in array");
  EXPECT_EQ(error(R"({"agent": [[], true, null, 1, 2, 3]})"),
            "invalid length 6, expected fewer elements in array");
  EXPECT_EQ(error(R"("x")"), "invalid type: string \"x\", expected struct AppConfig");
  // A number written with a fraction stays a floating point value even when it is whole, so 8765.0
  // is refused where 8765 is accepted.
  EXPECT_EQ(error(R"({"browser": {"port": 8765.0}})"), "invalid type: floating point `8765.0`, expected u16");
  EXPECT_EQ(error(R"({"profile": {"use_cases": [1]}})"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(error(R"({"profile": {"use_cases": "a"}})"), "invalid type: string \"a\", expected a sequence");
  EXPECT_EQ(error(R"({"browser": {"port": 8765}, "foo": null})"), "<ok>");
}

// The steps build on one another: each changes the same agent record, and the last ones also
// remove HOME. Moving a step changes what the later expectations mean.
TEST_F(ConfigTest, OutputAndAllowedFolders) {
  const fs::path home = dir_ / "home";
  AgentConfig agent;
  EXPECT_EQ(default_output_dir(agent), home / "kivo");
  agent.default_output_dir = "";
  // An empty path counts as a choice and is returned as it is; only an absent one leads to the
  // kivo folder in the home folder.
  EXPECT_EQ(default_output_dir(agent), fs::path(""));
  agent.default_output_dir = "/data/out";
  EXPECT_EQ(default_output_dir(agent), fs::path("/data/out"));
  EXPECT_EQ(hidden_work_dir(agent), home / ".kivo") << "in the home folder, wherever the output goes";

  EXPECT_EQ(existing_drive_roots(), std::vector<fs::path>{"/"});
  EXPECT_EQ(effective_allowed_roots(agent), std::vector<fs::path>{"/"});

  agent.unrestricted_filesystem = false;
  // With no roots listed, access is limited to the home folder plus the output folder, which has
  // to stay writable for results.
  EXPECT_EQ(effective_allowed_roots(agent), (std::vector<fs::path>{home, "/data/out"}));
  agent.allowed_roots = {"/data", "/srv"};
  // /data/out already lies below /data, so the output folder isn't added a second time.
  EXPECT_EQ(effective_allowed_roots(agent), (std::vector<fs::path>{"/data", "/srv"}));
  agent.allowed_roots = {"/data/o"};
  EXPECT_EQ(effective_allowed_roots(agent), (std::vector<fs::path>{"/data/o", "/data/out"}))
      << "whole components are compared";
  agent.default_output_dir.reset();
  // The output folder is now home/kivo. The trailing slash must not hide that it lies inside this
  // root, and the root comes back as it was written.
  agent.allowed_roots = {home.string() + "/"};
  EXPECT_EQ(effective_allowed_roots(agent), (std::vector<fs::path>{home.string() + "/"}));

  // With no home folder the default output becomes the relative path "kivo", and the hidden folder
  // moves inside the output folder.
  env_.unset("HOME");
  agent.allowed_roots.clear();
  EXPECT_EQ(effective_allowed_roots(agent), (std::vector<fs::path>{"kivo"}));
  EXPECT_EQ(hidden_work_dir(agent), fs::path("kivo/.kivo"));
  agent.default_output_dir = "/data/out";
  EXPECT_EQ(hidden_work_dir(agent), fs::path("/data/out/.kivo"));
}

TEST(ConfigStateTest, ReadersCopyAndReplaceSwapsTheWholeRecord) {
  AppConfig first;
  first.theme = "dark";
  ConfigState state(first);
  EXPECT_EQ(state.get().theme, "dark");
  EXPECT_EQ(state.read([](const AppConfig& c) { return c.browser.port; }), 8765);
  AppConfig second;
  second.theme = "light";
  // replace hands back the record it displaced, so a caller can compare old and new settings
  // without a separate read that another thread could come between.
  EXPECT_EQ(state.replace(second).theme, "dark");
  EXPECT_EQ(state.get(), second);
}

}  // namespace
}  // namespace kivo
