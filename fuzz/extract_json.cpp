// `extract_json` on any model reply: an object or an error, never more. A reply that is one JSON object
// (with white space around it) gives that object.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "util/extract_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = kivo::extract_json(text);
  if (value) KIVO_FUZZ_CHECK(value->is_object());

  const auto whole = kivo::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (whole.is_object() && text.find_first_not_of(" \t\r\n") == text.find('{')) {
    KIVO_FUZZ_CHECK(value && *value == whole);
  }
  return 0;
}
