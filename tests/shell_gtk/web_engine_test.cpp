// The web engine as the windows get it: software rendering told from the GPU devices, and page settings
// that reach the real pages (no compositing on a software renderer, no WebGL, media or speech), and the
// JavaScript engine's options that the web process starts with.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/gtk/web_engine.h"
#include "shell_rig.h"
#include "support/temp_dir.h"

namespace kivo::testing {
namespace {

// Sets or removes an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value != nullptr ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnvironment() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A text, or nothing for a null pointer.
std::optional<std::string> text_or_none(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> env_value(const char* name) {
  return text_or_none(std::getenv(name));
}

TEST(WebEngine, SoftwareRenderingWithoutAGpuRenderNode) {
  struct Case {
    std::vector<std::string> devices;  // files in the device folder; none at all: no folder
    const char* force_software;        // LIBGL_ALWAYS_SOFTWARE
    bool software;
  };
  const Case cases[] = {
      {{}, nullptr, true},
      {{"card0"}, nullptr, true},
      {{"card0", "renderD128"}, nullptr, false},
      {{"renderD129"}, "0", false},
      {{"card0", "renderD128"}, "1", true},
      {{"card0", "renderD128"}, "true", true},
  };
  for (const auto& c : cases) {
    TempDir folder;
    for (const auto& name : c.devices)
      std::ofstream(folder / name) << "";
    ScopedEnvironment software("LIBGL_ALWAYS_SOFTWARE", c.force_software);
    const auto dri = c.devices.empty() ? folder / "dri" : folder.path();
    EXPECT_EQ(renders_in_software(dri.string()), c.software)
        << c.devices.size()
        << " devices, LIBGL_ALWAYS_SOFTWARE=" << (c.force_software ? c.force_software : "");
  }
}

TEST(WebEngine, NoGlStackIsSetUpOnlyForSoftwareRenderingAndNotAgainstTheUsersChoice) {
  // Each variable prepare_web_engine sets, with the value it sets.
  const std::pair<const char*, const char*> variables[] = {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                                           {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                                                           {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"}};
  struct Case {
    const char* before;  // the user's value of each variable
    bool software;
    bool ours;  // whether the variable then holds our value, else the user's
  };
  const Case cases[] = {
      {nullptr, true, true}, {nullptr, false, false}, {"0", true, false}, {"1", false, false}};
  for (const auto& [name, ours] : variables) {
    for (const auto& c : cases) {
      ScopedEnvironment variable(name, c.before);
      prepare_web_engine(c.software);
      const char* expected = c.ours ? ours : c.before;
      EXPECT_EQ(env_value(name), text_or_none(expected))
          << name << "=" << (c.before ? c.before : "unset") << (c.software ? ", software" : ", GPU");
    }
  }
}

TEST(WebEngine, GdkGlIsOffOnlyWhileHeldForSoftwareRendering) {
  struct Case {
    const char* before;  // GDK_GL
    bool software;
    const char* held;  // while the guard is held
  };
  const Case cases[] = {{nullptr, true, "disable"}, {nullptr, false, nullptr}, {"always", true, "always"}};
  for (const auto& c : cases) {
    ScopedEnvironment variable("GDK_GL", c.before);
    {
      const NoGdkGl no_gl(c.software);
      EXPECT_EQ(env_value("GDK_GL"), text_or_none(c.held))
          << (c.before ? c.before : "unset") << (c.software ? ", software" : "");
    }
    EXPECT_EQ(env_value("GDK_GL"), text_or_none(c.before)) << "after, " << (c.before ? c.before : "unset");
  }
}

TEST(WebEngine, OptimizingJitIsOffOnlyWhileHeldAndNotAgainstTheUsersChoice) {
  for (const char* name : {"JSC_useDFGJIT", "JSC_useFTLJIT"}) {
    for (const char* before : {static_cast<const char*>(nullptr), "1", "0"}) {
      ScopedEnvironment variable(name, before);
      {
        const NoOptimizingJit no_jit;
        EXPECT_EQ(env_value(name), text_or_none(before ? before : "0"))
            << name << "=" << (before ? before : "unset");
      }
      EXPECT_EQ(env_value(name), text_or_none(before)) << name << " after, " << (before ? before : "unset");
    }
  }
}

// The environment of each WebKit web process started by this process, read from /proc.
std::vector<std::string> web_process_environments() {
  std::vector<std::string> environments;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string stat;
    std::getline(std::ifstream(entry.path() / "stat"), stat);
    // "<pid> (<comm>) <state> <ppid> ...": the name may hold blanks, so the fields after it are read from
    // its closing parenthesis.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(WebKitWebProces)") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    if (parent != static_cast<long>(::getpid())) continue;
    std::ifstream file(entry.path() / "environ", std::ios::binary);
    environments.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return environments;
}

TEST(WebEngine, TheWebProcessRunsWithoutTheOptimizingJitAndTheShellKeepsItsEnvironment) {
  auto& rig = shell_under_test().rig();
  ASSERT_TRUE(rig.wait_for_page("main"));
  const auto environments = web_process_environments();
  ASSERT_FALSE(environments.empty());
  for (const auto& environment : environments) {
    const std::string entries = '\0' + environment;  // every entry between two NULs
    for (const char* setting : {"JSC_useDFGJIT=0", "JSC_useFTLJIT=0"}) {
      EXPECT_NE(entries.find('\0' + std::string(setting) + '\0'), std::string::npos) << setting;
    }
  }
  // Programs that the shell starts later do not inherit it.
  EXPECT_EQ(std::getenv("JSC_useDFGJIT"), nullptr);
  EXPECT_EQ(std::getenv("JSC_useFTLJIT"), nullptr);
}

TEST(WebEngine, EveryWindowGetsTheAppsPageSettings) {
  auto& rig = shell_under_test().rig();
  for (const char* label : {"main", "popover", "orb"}) {
    ASSERT_TRUE(rig.wait_for_page(label)) << label;
    const auto settings = rig.on_main([&] {
      WebKitSettings* s = webkit_web_view_get_settings(rig.shell().window(label)->web_view());
      return std::vector<int>{webkit_settings_get_hardware_acceleration_policy(s),
                              webkit_settings_get_enable_page_cache(s), webkit_settings_get_enable_webgl(s),
                              webkit_settings_get_enable_media(s), webkit_settings_get_enable_webaudio(s)};
    });
    WebKitSettings* defaults = webkit_settings_new();
    const int policy = renders_in_software() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                             : webkit_settings_get_hardware_acceleration_policy(defaults);
    g_object_unref(defaults);
    EXPECT_EQ(settings, (std::vector<int>{policy, FALSE, FALSE, FALSE, FALSE})) << label;
  }
  // What the page itself can reach.
  auto unused = rig.eval("main", R"JS(
    return {
      webgl: !!document.createElement("canvas").getContext("webgl"),
      speech: "speechSynthesis" in window,
      audio: typeof AudioContext !== "undefined",
      notifications: typeof Notification !== "undefined",
      canvas: !!document.createElement("canvas").getContext("2d"),
    };)JS");
  ASSERT_TRUE(unused.ok()) << unused.error().chain();
  EXPECT_EQ(*unused, Json::parse(R"({"webgl": false, "speech": false, "audio": false, "notifications": false,
                                     "canvas": true})"));
}

}  // namespace
}  // namespace kivo::testing
