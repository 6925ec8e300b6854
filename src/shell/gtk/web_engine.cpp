#include "shell/gtk/web_engine.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace kivo {
namespace {

// The web process gives back memory it can do without (caches, a garbage collection) once it uses more
// than a third of this, and all it can at half of it; it is never killed for its size. The pages need
// about 100 MB, so the first release comes soon after start-up and again whenever a run has grown them.
constexpr guint kWebProcessMemoryLimitMb = 320;
// The network process only loads the pages' few files from the app's own scheme and talks to nothing
// else: a small limit keeps its caches small too.
constexpr guint kNetworkProcessMemoryLimitMb = 64;
constexpr double kConservativeThreshold = 0.33;
constexpr double kStrictThreshold = 0.5;
constexpr gdouble kPollIntervalSeconds = 5;

WebKitMemoryPressureSettings* memory_pressure_settings(guint limit_mb) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limit_mb);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, kConservativeThreshold);
  webkit_memory_pressure_settings_set_strict_threshold(settings, kStrictThreshold);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, kPollIntervalSeconds);
  return settings;
}

bool set_in_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  const std::string_view text(value);
  return !text.empty() && text != "0" && text != "false";
}

// Features of the engine that the pages never use: each costs start-up time or memory when on.
constexpr const char* kUnusedFeatures[] = {"SpeechSynthesisAPI", "SpeechRecognition", "Gamepads",
                                           "GeolocationAPI", "Notifications"};

void turn_off_unused_features(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view id(webkit_feature_get_identifier(feature));
    for (const char* unused : kUnusedFeatures) {
      if (id == unused) webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

}  // namespace

bool renders_in_software(const std::string& dri_folder) {
  if (set_in_environment("LIBGL_ALWAYS_SOFTWARE")) return true;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dri_folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("renderD") && ::access(entry.path().c_str(), R_OK | W_OK) == 0) return false;
  }
  return true;
}

void prepare_web_engine(bool software_rendering) {
  if (!software_rendering) return;
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  // Without these WebKit opens an EGL display in the native process at the first page load, only to ask
  // for a DMA-BUF renderer and a render node that a software renderer has not got: that loads Mesa's
  // software driver and LLVM, about 50 MB resident. The web process opens its own display either way.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", FALSE);
}

StartupEnvironment::StartupEnvironment(Values values) {
  for (const auto& [name, value] : values) {
    if (g_getenv(name) != nullptr) continue;
    g_setenv(name, value, TRUE);
    set_.push_back(name);
  }
}

StartupEnvironment::~StartupEnvironment() {
  for (const char* name : set_)
    g_unsetenv(name);
}

NoGdkGl::NoGdkGl(bool software_rendering)
    : StartupEnvironment(software_rendering ? Values{{"GDK_GL", "disable"}} : Values{}) {}

NoOptimizingJit::NoOptimizingJit() : StartupEnvironment({{"JSC_useDFGJIT", "0"}, {"JSC_useFTLJIT", "0"}}) {}

WebKitWebContext* new_app_web_context() {
  // Applies to network processes started from now on, so it must come before the first context.
  static const bool network_settings_set = [] {
    WebKitMemoryPressureSettings* settings = memory_pressure_settings(kNetworkProcessMemoryLimitMb);
    webkit_website_data_manager_set_memory_pressure_settings(settings);
    webkit_memory_pressure_settings_free(settings);
    return true;
  }();
  (void)network_settings_set;

  WebKitMemoryPressureSettings* settings = memory_pressure_settings(kWebProcessMemoryLimitMb);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr));
  webkit_memory_pressure_settings_free(settings);
  // Pages from the app itself: no back/forward page cache, the smallest memory and disk caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_spell_checking_enabled(context, FALSE);
  return context;
}

WebKitSettings* new_app_web_settings(bool software_rendering) {
  WebKitSettings* settings = webkit_settings_new();
  // Compositing on a software renderer holds a copy of every layer, in the web and the native process.
  // Shadows and filters paint the same without it; a backdrop blur paints as its plain fill, which the
  // theme's glass surfaces are made for.
  if (software_rendering) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_media_capabilities(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  // Plugins, Java and the offline application cache are gone from the engine; their properties remain.
  g_object_set(settings, "enable-plugins", FALSE, "enable-java", FALSE,
               "enable-offline-web-application-cache", FALSE, nullptr);
  turn_off_unused_features(settings);
  return settings;
}

}  // namespace kivo
