/*
 * Walks a JSON value recursively and builds a copy without image data; numbers, booleans, null and
 * other strings pass through as they are.
 */
#include "backend/backend_messages.h"

namespace kivo {

Json to_backend_messages(const Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    return text.starts_with("data:image/") ? Json(kImageOmitted) : value;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value)
      out.push_back(to_backend_messages(element));
    return out;
  }
  if (!value.is_object()) return value;
  // Tested before the members, because the whole part is replaced and its other members are
  // dropped.
  const auto type = value.find("type");
  if (type != value.end() && type->is_string() && *type == "image_url") {
    return Json{{"type", "text"}, {"text", kImageOmitted}};
  }
  Json out = Json::object();
  for (const auto& [key, member] : value.items()) {
    // Matches by name whatever the string holds; an object under "image_url" goes through the
    // recursion, which replaces a data URL inside it.
    if ((key == "image" || key == "image_url") && member.is_string()) {
      out[key] = kImageOmitted;
    } else {
      out[key] = to_backend_messages(member);
    }
  }
  return out;
}

}  // namespace kivo
