/*
 * Builds one line of text from the time zone and the language variables. detect_locale gathers the
 * inputs, and locale_line works from its arguments alone. The zone and the language are settled
 * separately: the currency follows the zone even when the language points to another country.
 */
#include "agent/locale.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "util/time.h"
#include "util/utf8.h"

namespace kivo {
namespace {

struct Currency {
  std::string_view code;
  std::string_view symbol;
  // The list does not own its names; they last as long as the table because the table is
  // brace-initialized in place.
  std::initializer_list<std::string_view> zones;
};

// The currency is chosen from the time-zone name alone, by exact match.
const Currency kCurrencies[] = {
    {"USD",
     "$",
     {"America/New_York", "America/Chicago", "America/Denver", "America/Phoenix", "America/Los_Angeles"}},
    {"CAD", "$", {"America/Toronto", "America/Vancouver", "America/Edmonton"}},
    {"GBP", "£", {"Europe/London"}},
    {"EUR",
     "€",
     {"Europe/Berlin", "Europe/Paris", "Europe/Madrid", "Europe/Rome", "Europe/Amsterdam", "Europe/Brussels",
      "Europe/Vienna", "Europe/Dublin", "Europe/Lisbon", "Europe/Helsinki", "Europe/Athens"}},
    {"INR", "₹", {"Asia/Kolkata", "Asia/Calcutta"}},
    {"CNY", "¥", {"Asia/Shanghai", "Asia/Hong_Kong"}},
    {"JPY", "¥", {"Asia/Tokyo"}},
    {"SGD", "$", {"Asia/Singapore"}},
    {"AED", "د.إ", {"Asia/Dubai"}},
    {"BDT", "৳", {"Asia/Dhaka"}},
    {"PKR", "Rs", {"Asia/Karachi"}},
    {"LKR", "Rs", {"Asia/Colombo"}},
    {"AUD", "$", {"Australia/Sydney", "Australia/Melbourne", "Australia/Brisbane", "Australia/Perth"}},
};

// The match is case-sensitive. A zone that is not in the table gives null, and the line then names
// the time zone without a currency.
const Currency* currency_of(std::string_view zone) {
  for (const Currency& currency : kCurrencies) {
    for (std::string_view name : currency.zones)
      if (name == zone) return &currency;
  }
  return nullptr;
}

// A variable that is set but empty gives an empty string, not none; locale_line passes over both.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !utf8_valid(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> locale_line(std::string_view timezone,
                                       const std::optional<std::string> (&language_vars)[4]) {
  std::optional<std::string> language;
  for (const auto& value : language_vars) {
    if (!value) continue;
    const std::string_view text = *value;
    // Cuts the encoding: "de_DE.UTF-8" gives "de_DE". "C.UTF-8" gives "C", which names no
    // language, so the next variable is tried. Without a dot the whole value is kept.
    const std::string_view head = unicode_trim(text.substr(0, text.find('.')));
    if (head.empty() || head == "C" || head == "POSIX") continue;
    language = std::string(head);
    break;
  }

  std::vector<std::string> parts;
  if (!timezone.empty()) {
    parts.push_back(fmt::format("timezone {}", timezone));
    if (const Currency* currency = currency_of(timezone))
      parts.push_back(fmt::format("currency {} {}", currency->code, currency->symbol));
  }
  if (language) parts.push_back(fmt::format("system language {}", *language));
  if (parts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(parts, ", "));
}

std::optional<std::string> detect_locale() {
  // The order is the priority: the first usable value wins.
  const std::optional<std::string> vars[4] = {env_text("LC_ALL"), env_text("LC_MONETARY"), env_text("LANG"),
                                              env_text("LANGUAGE")};
  return locale_line(local_timezone_name(), vars);
}

}  // namespace kivo
