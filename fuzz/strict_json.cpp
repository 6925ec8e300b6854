// The strict JSON reader on any text: as a free-form value, as typed values and as the settings record.
// Reading ends in a value or in an error that names its place in the text; a value read back from the JSON
// it writes is the same value, and the general parser reads the same value from the text. Values that the
// general parser reads are decoded too.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "check.h"
#include "settings/config.h"
#include "util/strict_json.h"

namespace {

std::size_t read_count(std::string_view digits) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  KIVO_FUZZ_CHECK(ec == std::errc() && end == digits.data() + digits.size());
  return value;
}

// Messages read from text end with " at line {} column {}", a place inside the text: an existing line (from
// 1) and a byte column no further than that line's end.
void require_positioned(std::string_view text, const kivo::Error& error) {
  const std::string_view message = error.message();
  const std::size_t at = message.rfind(" at line ");
  KIVO_FUZZ_CHECK(at != std::string_view::npos);
  const std::string_view place = message.substr(at + 9);
  const std::size_t split = place.find(" column ");
  KIVO_FUZZ_CHECK(split != std::string_view::npos);
  const std::size_t line = read_count(place.substr(0, split));
  const std::size_t column = read_count(place.substr(split + 8));
  KIVO_FUZZ_CHECK(line >= 1);
  std::size_t line_start = 0;
  for (std::size_t n = 1; n < line; ++n) {
    const std::size_t newline = text.find('\n', line_start);
    KIVO_FUZZ_CHECK(newline != std::string_view::npos);
    line_start = newline + 1;
  }
  const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
  KIVO_FUZZ_CHECK(column <= line_end - line_start);
}

template <typename T>
void read_typed(std::string_view text) {
  const auto value = kivo::decode_json_text<T>(text);
  if (!value) require_positioned(text, value.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto general = kivo::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!general.is_discarded()) {
    // Parsed values of any shape (nested deeper than the text reader allows, a key given twice) read as
    // typed values and as the settings record, or fail.
    (void)kivo::decode_json_value<std::vector<std::optional<std::string>>>(general);
    (void)kivo::decode_json_value<std::vector<double>>(general);
    (void)kivo::decode_json_value<std::optional<std::uint16_t>>(general);
    (void)kivo::app_config_from_json(general);
  }

  const auto any = kivo::decode_json_text<kivo::Json>(text);
  if (any) {
    const auto again = kivo::decode_json_text<kivo::Json>(any->dump());
    KIVO_FUZZ_CHECK(again && *again == *any);
    // What the strict reader takes, the general parser takes too, with the same value.
    KIVO_FUZZ_CHECK(!general.is_discarded() && general == *any);
  } else {
    require_positioned(text, any.error());
  }

  read_typed<std::vector<std::optional<std::string>>>(text);
  read_typed<std::vector<double>>(text);
  read_typed<std::optional<std::uint16_t>>(text);
  read_typed<std::uint64_t>(text);
  read_typed<bool>(text);

  const auto config = kivo::app_config_from_text(text);
  if (!config) {
    require_positioned(text, config.error());
    return 0;
  }
  const auto written = kivo::app_config_from_text(kivo::app_config_to_pretty_text(*config));
  KIVO_FUZZ_CHECK(written && *written == *config);
  // Text that reads as a record reads the same once parsed. The reverse does not hold: a parsed object
  // keeps one of two equal keys where the text reader refuses them, and an unknown key's value is only
  // checked for its form (a lone surrogate escape passes) where the free-form read refuses it.
  if (!any) return 0;
  const auto parsed = kivo::app_config_from_json(*any);
  KIVO_FUZZ_CHECK(parsed && *parsed == *config);
  return 0;
}
