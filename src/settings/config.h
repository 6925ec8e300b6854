// The settings record `AppConfig` with its five sections, their defaults and environment overrides,
// and the rules by which a record is read from JSON (text or a parsed value) and written back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"
#include "util/strict_json.h"

namespace kivo {

// Deployment values: the defaults of `backend_url` and `website_url`.
inline constexpr std::string_view kDefaultBackendUrl = "https://api.vandrel.com";
inline constexpr std::string_view kDefaultWebsiteUrl = "https://kivo.vandrel.com";

struct AgentConfig {
  std::vector<std::string> allowed_roots;
  bool unrestricted_filesystem = true;
  std::optional<std::string> default_output_dir;  // the path as written; "" counts as set
  std::uint32_t max_steps = 25;
  std::uint64_t max_read_bytes = 262144;
  bool operator==(const AgentConfig&) const = default;
};

struct DesktopConfig {
  std::uint32_t max_steps = 30;
  std::uint32_t max_image_edge = 1920;
  bool operator==(const DesktopConfig&) const = default;
};

struct BrowserConfig {
  bool enabled = true;
  std::uint16_t port = 8765;
  std::string token;
  std::uint32_t max_steps = 30;
  bool operator==(const BrowserConfig&) const = default;
};

struct MeetingsConfig {
  bool auto_record = false;
  std::uint64_t poll_secs = 3;
  std::uint64_t start_debounce_secs = 6;
  std::uint64_t stop_debounce_secs = 30;
  bool operator==(const MeetingsConfig&) const = default;
};

struct UserProfile {
  std::string name;
  std::string role;
  std::string field;
  std::string organization;
  std::string expertise;
  std::vector<std::string> use_cases;
  std::string tone;
  std::string language;
  bool operator==(const UserProfile&) const = default;
};

// Declared field order is the key order of "config.json", of the get_config reply and of the array form.
struct AppConfig {
  std::string backend_url;
  std::string website_url;
  AgentConfig agent;
  DesktopConfig desktop;
  BrowserConfig browser;
  MeetingsConfig meetings;
  std::string hotkey;
  std::string record_hotkey;
  std::string target_language;
  std::string theme;
  UserProfile profile;
  bool onboarded = false;
  bool launch_at_startup = true;
  bool operator==(const AppConfig&) const = default;
};

// The variables that override the setting defaults.
inline constexpr std::array<std::string_view, 5> kSettingsVariables = {
    "kivo_BACKEND_URL", "kivo_WEBSITE_URL", "kivo_HOTKEY", "kivo_RECORD_HOTKEY", "kivo_TARGET_LANGUAGE"};

// The variable's value (from the environment, or from ".env" when the environment does not set it at
// all) when it is valid UTF-8 and not empty (untrimmed); otherwise `fallback`.
std::string env_or(const char* name, std::string_view fallback);

// The defaults, with the five `kivo_` environment overrides read afresh on every call.
AppConfig app_config_default();

// Reading: object or array form at every level, exact keys, unknown keys ignored, every field optional
// (a missing top-level field or section takes `app_config_default`, a missing field of a present section
// its fixed default). From text, messages end with " at line {} column {}".
Result<AppConfig> app_config_from_text(std::string_view text);
Result<AppConfig> app_config_from_json(const Json& value);

// Writing: every key in declaration order; `default_output_dir` none as null.
OrderedJson app_config_to_json(const AppConfig& config);
// The form of "config.json": two-space indent, no final line feed.
std::string app_config_to_pretty_text(const AppConfig& config);

// The typed reading of each record (used by the two readers above).
Status decode_json(JsonInput& in, AgentConfig& out);
Status decode_json(JsonInput& in, DesktopConfig& out);
Status decode_json(JsonInput& in, BrowserConfig& out);
Status decode_json(JsonInput& in, MeetingsConfig& out);
Status decode_json(JsonInput& in, UserProfile& out);
Status decode_json(JsonInput& in, AppConfig& out);

}  // namespace kivo
