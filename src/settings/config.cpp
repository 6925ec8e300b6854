/*
 * Turns settings into a record and back. Defaults are built first: `env_or` asks the process
 * environment, then the values kept from ".env", then a built-in text. Reading hands that default
 * record to a table of JSON keys, and nested sections go through their own `decode_json` overload
 * with their own fixed defaults. Writing spells out the same keys by hand, so a setting has to be
 * added both to its table and to `app_config_to_json` to survive a save and reload. Overrides from
 * ".env" count only in defaults taken after `load_dotenv` has run.
 */
#include "settings/config.h"

#include <cstdlib>

#include "settings/dotenv.h"
#include "util/utf8.h"

namespace kivo {

// The source is picked before the value is checked, so a rejected value goes straight to
// `fallback` and never on to the next source. With kivo_HOTKEY set to "" in the environment and
// "ctrl+k" in ".env", the result is the fallback, not "ctrl+k".
std::string env_or(const char* name, std::string_view fallback) {
  // A variable set in the environment, even empty, beats the file, as if the file had been loaded into
  // the environment without replacing what was there.
  const char* set = std::getenv(name);
  const std::optional<std::string> value =
      set != nullptr ? std::optional<std::string>(set) : dotenv_setting(name);
  // The UTF-8 check keeps bytes that JSON text cannot carry out of the record. Nothing is trimmed,
  // so a value of one space passes and is returned as it is.
  if (!value || value->empty() || !utf8_valid(*value)) return std::string(fallback);
  return *value;
}

// Only the top-level texts are filled here; the sections, `onboarded` and `launch_at_startup` keep
// the initialisers from their struct declarations. `theme` is fixed because no variable overrides
// it.
AppConfig app_config_default() {
  AppConfig config;
  config.backend_url = env_or("kivo_BACKEND_URL", kDefaultBackendUrl);
  config.website_url = env_or("kivo_WEBSITE_URL", kDefaultWebsiteUrl);
  config.hotkey = env_or("kivo_HOTKEY", "ctrl+alt+space");
  config.record_hotkey = env_or("kivo_RECORD_HOTKEY", "ctrl+alt+r");
  config.target_language = env_or("kivo_TARGET_LANGUAGE", "English");
  config.theme = "system";
  return config;
}

// --- reading ----------------------------------------------------------------------------------------------

Status decode_json(JsonInput& in, AgentConfig& out) {
  // The table is built on the first call and shared by all later ones, with C++ guarding the
  // initialisation against concurrent first calls. Anything that varies per call must therefore
  // come in through `read`, not be captured in the table. The other overloads follow the same
  // pattern.
  static const auto record =
      JsonRecord<AgentConfig>("AgentConfig")
          .field("allowed_roots", &AgentConfig::allowed_roots)
          .field("unrestricted_filesystem", &AgentConfig::unrestricted_filesystem)
          .field("default_output_dir",
                 [](JsonInput& value, AgentConfig& agent) -> Status {
                   // An explicit null is a valid value here and clears the folder, which matches
                   // what the writer emits for an unset one. Without this branch a saved record
                   // with no output folder could not be read back.
                   KIVO_TRY(const bool is_null, value.read_null());
                   if (is_null) {
                     agent.default_output_dir.reset();
                     return {};
                   }
                   // Assigning the text engages the optional even when the text is "", so an empty
                   // path stays distinct from null after loading.
                   KIVO_TRY(agent.default_output_dir, value.read_string("path string"));
                   return {};
                 })
          .field("max_steps", &AgentConfig::max_steps)
          .field("max_read_bytes", &AgentConfig::max_read_bytes);
  // The fresh record supplies the values of missing keys, whatever `out` held before. For example,
  // an agent section of {"max_steps": 5} gives 5 steps and still 262144 for `max_read_bytes`.
  return record.read(in, out, AgentConfig{});
}

// `max_steps` is a separate setting in the agent, desktop and browser sections, with defaults of
// 25, 30 and 30; changing one leaves the others alone.
Status decode_json(JsonInput& in, DesktopConfig& out) {
  static const auto record = JsonRecord<DesktopConfig>("DesktopConfig")
                                 .field("max_steps", &DesktopConfig::max_steps)
                                 .field("max_image_edge", &DesktopConfig::max_image_edge);
  return record.read(in, out, DesktopConfig{});
}

// A browser section without "enabled" still counts as enabled, since the struct's default is true;
// turning it off takes an explicit false.
Status decode_json(JsonInput& in, BrowserConfig& out) {
  static const auto record = JsonRecord<BrowserConfig>("BrowserConfig")
                                 .field("enabled", &BrowserConfig::enabled)
                                 .field("port", &BrowserConfig::port)
                                 .field("token", &BrowserConfig::token)
                                 .field("max_steps", &BrowserConfig::max_steps);
  return record.read(in, out, BrowserConfig{});
}

// Missing delays are filled in one by one: {"poll_secs": 5} keeps 6 and 30 for the two debounce
// values.
Status decode_json(JsonInput& in, MeetingsConfig& out) {
  static const auto record = JsonRecord<MeetingsConfig>("MeetingsConfig")
                                 .field("auto_record", &MeetingsConfig::auto_record)
                                 .field("poll_secs", &MeetingsConfig::poll_secs)
                                 .field("start_debounce_secs", &MeetingsConfig::start_debounce_secs)
                                 .field("stop_debounce_secs", &MeetingsConfig::stop_debounce_secs);
  return record.read(in, out, MeetingsConfig{});
}

// `language` here is independent of the top-level `target_language`; only the latter has an
// environment override.
Status decode_json(JsonInput& in, UserProfile& out) {
  static const auto record = JsonRecord<UserProfile>("UserProfile")
                                 .field("name", &UserProfile::name)
                                 .field("role", &UserProfile::role)
                                 .field("field", &UserProfile::field)
                                 .field("organization", &UserProfile::organization)
                                 .field("expertise", &UserProfile::expertise)
                                 .field("use_cases", &UserProfile::use_cases)
                                 .field("tone", &UserProfile::tone)
                                 .field("language", &UserProfile::language);
  return record.read(in, out, UserProfile{});
}

// The strings are the names stored in the user's file. Renaming one makes the old key unknown, so
// its stored value is skipped and the default returns without an error.
Status decode_json(JsonInput& in, AppConfig& out) {
  static const auto record = JsonRecord<AppConfig>("AppConfig")
                                 .field("backend_url", &AppConfig::backend_url)
                                 .field("website_url", &AppConfig::website_url)
                                 .field("agent", &AppConfig::agent)
                                 .field("desktop", &AppConfig::desktop)
                                 .field("browser", &AppConfig::browser)
                                 .field("meetings", &AppConfig::meetings)
                                 .field("hotkey", &AppConfig::hotkey)
                                 .field("record_hotkey", &AppConfig::record_hotkey)
                                 .field("target_language", &AppConfig::target_language)
                                 .field("theme", &AppConfig::theme)
                                 .field("profile", &AppConfig::profile)
                                 .field("onboarded", &AppConfig::onboarded)
                                 .field("launch_at_startup", &AppConfig::launch_at_startup);
  // The defaults are taken once per reading, so the overrides apply exactly to the missing keys.
  return record.read(in, out, app_config_default());
}

Result<AppConfig> app_config_from_text(std::string_view text) {
  return decode_json_text<AppConfig>(text);
}

// Takes a value that is already parsed, so its errors carry no line and column; the field rules
// are the same as for text because both readers end in the `AppConfig` overload.
Result<AppConfig> app_config_from_json(const Json& value) {
  return decode_json_value<AppConfig>(value);
}

// --- writing ----------------------------------------------------------------------------------------------

OrderedJson app_config_to_json(const AppConfig& config) {
  // Sections are built first and then moved into the outer object. The ordered JSON type keeps
  // insertion order, so the order of the assignments below is the order of keys in the output and
  // should follow the struct declarations.
  const auto& a = config.agent;
  const auto& d = config.desktop;
  const auto& b = config.browser;
  const auto& m = config.meetings;
  const auto& p = config.profile;
  OrderedJson agent = OrderedJson::object();
  agent["allowed_roots"] = a.allowed_roots;
  agent["unrestricted_filesystem"] = a.unrestricted_filesystem;
  // An unset folder is written as null instead of being left out, so every key appears in the
  // output.
  agent["default_output_dir"] =
      a.default_output_dir ? OrderedJson(*a.default_output_dir) : OrderedJson(nullptr);
  agent["max_steps"] = a.max_steps;
  agent["max_read_bytes"] = a.max_read_bytes;

  OrderedJson desktop = OrderedJson::object();
  desktop["max_steps"] = d.max_steps;
  desktop["max_image_edge"] = d.max_image_edge;

  OrderedJson browser = OrderedJson::object();
  browser["enabled"] = b.enabled;
  browser["port"] = b.port;
  browser["token"] = b.token;
  browser["max_steps"] = b.max_steps;

  OrderedJson meetings = OrderedJson::object();
  meetings["auto_record"] = m.auto_record;
  meetings["poll_secs"] = m.poll_secs;
  meetings["start_debounce_secs"] = m.start_debounce_secs;
  meetings["stop_debounce_secs"] = m.stop_debounce_secs;

  OrderedJson profile = OrderedJson::object();
  profile["name"] = p.name;
  profile["role"] = p.role;
  profile["field"] = p.field;
  profile["organization"] = p.organization;
  profile["expertise"] = p.expertise;
  profile["use_cases"] = p.use_cases;
  profile["tone"] = p.tone;
  profile["language"] = p.language;

  OrderedJson out = OrderedJson::object();
  out["backend_url"] = config.backend_url;
  out["website_url"] = config.website_url;
  // Moving hands over the finished section without copying it; the local objects must not be used
  // after this.
  out["agent"] = std::move(agent);
  out["desktop"] = std::move(desktop);
  out["browser"] = std::move(browser);
  out["meetings"] = std::move(meetings);
  out["hotkey"] = config.hotkey;
  out["record_hotkey"] = config.record_hotkey;
  out["target_language"] = config.target_language;
  out["theme"] = config.theme;
  out["profile"] = std::move(profile);
  out["onboarded"] = config.onboarded;
  out["launch_at_startup"] = config.launch_at_startup;
  return out;
}

std::string app_config_to_pretty_text(const AppConfig& config) {
  return app_config_to_json(config).dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace kivo
