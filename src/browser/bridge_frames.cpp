/*
 * Turns the bridge's messages into JSON text and back, and keeps no state between calls. Incoming
 * text is classified by read_inbound_frame; the object of a result frame later goes to
 * command_outcome, and the data of a tab listing from there to tab_list_of. Members are looked up
 * and type-checked before their values are taken, so a missing or mistyped one leads to a default,
 * a skipped entry or an error result.
 */
#include "browser/bridge_frames.h"

#include <array>
#include <cstdint>
#include <limits>

#include "util/text.h"

namespace kivo {
namespace {

// The member `key` of `object`, or null when `object` is not an object or has no such member.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_string_member(const Json& object, std::string_view key, std::string_view value) {
  const Json* found = member(object, key);
  // The type test must come first, because get_ref throws on a value that is not a string; the
  // reference avoids a copy.
  return found != nullptr && found->is_string() && found->get_ref<const std::string&>() == value;
}

// The tab id of one listing entry, as a signed 64-bit JSON integer.
std::optional<Json> tab_id_of(const Json& entry) {
  const Json* id = member(entry, "tab_id");
  if (id == nullptr) return std::nullopt;
  // is_number_integer is also true for unsigned values, hence the second test: this branch takes
  // only those stored as signed, such as a parsed -1.
  if (id->is_number_integer() && !id->is_number_unsigned()) return Json(id->get<std::int64_t>());
  // Parsed non-negative integers are stored unsigned. 7 becomes a signed 7, while
  // 9223372036854775808, one above the signed maximum, is rejected instead of wrapping to a
  // negative id.
  if (id->is_number_unsigned() &&
      id->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Json(static_cast<std::int64_t>(id->get<std::uint64_t>()));
  }
  return std::nullopt;
}

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

std::string challenge_frame(std::string_view nonce, std::string_view proof) {
  return Json{{"type", "challenge"}, {"nonce", std::string(nonce)}, {"proof", std::string(proof)}}.dump();
}

std::string welcome_frame() {
  return Json{{"type", "welcome"},
              {"server_version", std::string(kBridgeServerVersion)},
              {"protocol", kBridgeProtocol}}
      .dump();
}

std::string pairing_refused_frame() {
  return Json{{"type", "error"}, {"message", "invalid pairing token"}}.dump();
}

std::string pong_frame() {
  return Json{{"type", "pong"}}.dump();
}

std::string command_frame(const std::string& id, const std::string& action, const Json& params) {
  // Written out in key order, without building the enclosing object: this is on every command's path.
  std::string frame = R"({"action":)";
  // dump() adds the quotes and escapes, so no character in the action or id can break the
  // handwritten JSON. Action "click", id "a1" and empty params give
  // {"action":"click","id":"a1","params":{},"type":"command"}.
  frame += Json(action).dump();
  frame += R"(,"id":)";
  frame += Json(id).dump();
  frame += R"(,"params":)";
  frame += params.dump();
  frame += R"(,"type":"command"})";
  return frame;
}

InboundFrame read_inbound_frame(bool text, std::string_view payload) {
  InboundFrame frame;
  if (!text) return frame;
  Json value = Json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return frame;  // a discarded parse is not an object either
  if (is_string_member(value, "type", "hello")) {
    frame.kind = InboundFrame::Kind::hello;
    const Json* nonce = member(value, "nonce");
    if (nonce != nullptr && nonce->is_string()) frame.nonce = nonce->get<std::string>();
  } else if (is_string_member(value, "type", "proof")) {
    frame.kind = InboundFrame::Kind::proof;
    const Json* proof = member(value, "proof");
    if (proof != nullptr && proof->is_string()) frame.proof = proof->get<std::string>();
  } else if (is_string_member(value, "type", "ping")) {
    frame.kind = InboundFrame::Kind::ping;
  } else if (is_string_member(value, "type", "result")) {
    const Json* id = member(value, "id");
    // Without a string id the reply could not be matched to a command, so the kind stays other.
    if (id != nullptr && id->is_string()) {
      frame.kind = InboundFrame::Kind::result;
      frame.id = id->get<std::string>();
      // Moved last, because `id` points into `value` and must be copied out first.
      frame.object = std::move(value);
    }
  }
  return frame;
}

bool handshake_origin_allowed(std::optional<std::string_view> origin) {
  if (!origin) return true;
  static constexpr std::array<std::string_view, 3> kExtensionSchemes = {"chrome-extension", "moz-extension",
                                                                        "safari-web-extension"};
  const std::size_t separator = origin->find("://");
  if (separator == std::string_view::npos) return false;
  const std::string_view scheme = origin->substr(0, separator);
  const std::string_view host = origin->substr(separator + 3);
  bool known = false;
  for (const std::string_view candidate : kExtensionSchemes)
    known = known || ascii_iequals(scheme, candidate);
  if (!known || host.empty()) return false;
  // Everything after the separator must be host characters, so a port or a path, as in "abc:80" or
  // "abc/x", is refused too.
  for (const char c : host)
    if (!is_host_char(c)) return false;
  return true;
}

Result<Json> command_outcome(const Json& reply) {
  const Json* ok = member(reply, "ok");
  // Only the boolean counts as success: 1 or "true" falls through to the error branch.
  if (ok != nullptr && ok->is_boolean() && ok->get<bool>()) {
    const Json* data = member(reply, "data");
    return data != nullptr ? *data : Json(nullptr);
  }
  const Json* error = member(reply, "error");
  if (error != nullptr && error->is_string()) return Error(error->get<std::string>());
  return Error("browser action failed");
}

std::vector<Json> collect_tab_ids(const Json& entries) {
  std::vector<Json> ids;
  if (!entries.is_array()) return ids;
  for (const Json& entry : entries) {
    // Skipped entries leave no gap, so a position in the result need not match the position in
    // `entries`.
    if (auto id = tab_id_of(entry)) ids.push_back(std::move(*id));
  }
  return ids;
}

TabList tab_list_of(const Json& data) {
  TabList list;
  const Json* tabs = member(data, "tabs");
  if (tabs == nullptr || !tabs->is_array()) return list;
  list.ids = collect_tab_ids(*tabs);
  for (const Json& entry : *tabs) {
    const Json* active = member(entry, "active");
    if (active != nullptr && active->is_boolean() && active->get<bool>()) {
      list.active = tab_id_of(entry);
      // The first active entry decides even when its id is unusable: with active entries of ids
      // 1.5 and 4, `ids` holds 4 and `active` stays empty.
      break;
    }
  }
  return list;
}

}  // namespace kivo
