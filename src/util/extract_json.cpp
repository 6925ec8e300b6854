/*
 * Cuts the first brace-balanced span out of the surrounding text and gives only that span to the
 * JSON parser, whose exceptions become error values.
 */
#include "util/extract_json.h"

namespace kivo {

Result<Json> extract_json(std::string_view text) {
  const std::size_t start = text.find('{');
  if (start == std::string_view::npos) return Error("no JSON object in model reply");
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  std::size_t end = std::string_view::npos;
  for (std::size_t i = start; i < text.size() && end == std::string_view::npos; ++i) {
    const char c = text[i];
    if (in_string) {
      // An escaped quote must not end the string, or braces in the rest of it would be counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      // Depth is tested before the decrement, so the brace closing the outermost object sets `end`
      // and stops the loop.
      if (depth == 1) end = i;
      --depth;
    }
  }
  if (end == std::string_view::npos) return Error("unterminated JSON object in model reply");
  try {
    return Json::parse(text.substr(start, end - start + 1));
  } catch (const Json::exception& e) {
    return Error("model reply is not valid JSON", Error(e.what()));
  }
}

}  // namespace kivo
