/*
 * Reads the backend's records from JSON and writes them back out. Each decode_json() keeps a
 * static table that ties keys to members, built on the first call and reused after it; each
 * to_json() fills an ordered object, so the order of its assignments is the order of the keys in
 * the text. GoogleStartResponse and ConversationFull are only read. LoadedConversation is only
 * written, and is made from a ConversationFull by to_loaded_conversation().
 */
#include "backend/records.h"

namespace kivo {

// Records are JSON objects only; keys outside the table are skipped.
#define KIVO_RECORD(Type) JsonRecord<Type>(#Type, RecordForm::object)

// Both tokens are required, so a reply with just one of them fails instead of yielding half a
// pair.
Status decode_json(JsonInput& in, AuthTokens& out) {
  static const auto record = KIVO_RECORD(AuthTokens)
                                 .required("access_token", &AuthTokens::access_token)
                                 .required("refresh_token", &AuthTokens::refresh_token);
  return record.read(in, out, AuthTokens{});
}

Status decode_json(JsonInput& in, PlanInfo& out) {
  static const auto record =
      KIVO_RECORD(PlanInfo).required("id", &PlanInfo::id).required("name", &PlanInfo::name);
  return record.read(in, out, PlanInfo{});
}

Status decode_json(JsonInput& in, UsageWindow& out) {
  static const auto record = KIVO_RECORD(UsageWindow)
                                 .required("pct_used", &UsageWindow::pct_used)
                                 .required("resets_at", &UsageWindow::resets_at);
  return record.read(in, out, UsageWindow{});
}

Status decode_json(JsonInput& in, UsageInfo& out) {
  static const auto record =
      KIVO_RECORD(UsageInfo).required("session", &UsageInfo::session).required("weekly", &UsageInfo::weekly);
  return record.read(in, out, UsageInfo{});
}

// Only the name is added with field() instead of required(): its member is optional, and an
// account without one still decodes.
Status decode_json(JsonInput& in, AccountInfo& out) {
  static const auto record = KIVO_RECORD(AccountInfo)
                                 .required("email", &AccountInfo::email)
                                 .field("name", &AccountInfo::name)
                                 .required("plan", &AccountInfo::plan)
                                 .required("usage", &AccountInfo::usage);
  return record.read(in, out, AccountInfo{});
}

// The state is kept beside the address because run_google_sign_in() compares it with the one the
// browser brings back.
Status decode_json(JsonInput& in, GoogleStartResponse& out) {
  static const auto record = KIVO_RECORD(GoogleStartResponse)
                                 .required("auth_url", &GoogleStartResponse::auth_url)
                                 .required("state", &GoogleStartResponse::state);
  return record.read(in, out, GoogleStartResponse{});
}

Status decode_json(JsonInput& in, ConversationSummary& out) {
  static const auto record = KIVO_RECORD(ConversationSummary)
                                 .required("id", &ConversationSummary::id)
                                 .required("title", &ConversationSummary::title)
                                 .required("status", &ConversationSummary::status)
                                 .required("updated_at", &ConversationSummary::updated_at);
  return record.read(in, out, ConversationSummary{});
}

// The two arrays hold plain Json values, so their elements can have any shape.
Status decode_json(JsonInput& in, ConversationFull& out) {
  static const auto record = KIVO_RECORD(ConversationFull)
                                 .required("id", &ConversationFull::id)
                                 .required("title", &ConversationFull::title)
                                 .required("status", &ConversationFull::status)
                                 .required("llm_messages", &ConversationFull::llm_messages)
                                 .required("transcript", &ConversationFull::transcript);
  return record.read(in, out, ConversationFull{});
}

Status decode_json(JsonInput& in, MemoryEntry& out) {
  static const auto record = KIVO_RECORD(MemoryEntry)
                                 .required("id", &MemoryEntry::id)
                                 .required("content", &MemoryEntry::content)
                                 .required("created_at", &MemoryEntry::created_at);
  return record.read(in, out, MemoryEntry{});
}

#undef KIVO_RECORD

// Takes the record by value and moves out of it, so a caller that moves its record in avoids
// copying the transcript; llm_messages is dropped with the parameter. The initialiser goes by
// position, and the first three members are all strings, so reordering LoadedConversation's fields
// would mix them up without a compile error.
LoadedConversation to_loaded_conversation(ConversationFull full) {
  return LoadedConversation{std::move(full.id), std::move(full.title), std::move(full.status),
                            std::move(full.transcript)};
}

namespace {

// Arrays of JSON values go out element by element as they were read (free-form values keep their keys).
OrderedJson values_array(const std::vector<Json>& values) {
  // Starting from an array makes an empty list come out as []; a default value would be null.
  OrderedJson out = OrderedJson::array();
  for (const Json& value : values)
    out.push_back(OrderedJson(value));
  return out;
}

}  // namespace

// Assigning object() first discards whatever out held before.
void to_json(OrderedJson& out, const AuthTokens& value) {
  out = OrderedJson::object();
  out["access_token"] = value.access_token;
  out["refresh_token"] = value.refresh_token;
}

void to_json(OrderedJson& out, const PlanInfo& value) {
  out = OrderedJson::object();
  out["id"] = value.id;
  out["name"] = value.name;
}

void to_json(OrderedJson& out, const UsageWindow& value) {
  out = OrderedJson::object();
  // A non-finite number is written as null; an integral one keeps its ".0" (the JSON writer does both).
  out["pct_used"] = value.pct_used;
  out["resets_at"] = value.resets_at;
}

// Each window is converted by the UsageWindow overload, which the JSON library finds through the
// type's namespace.
void to_json(OrderedJson& out, const UsageInfo& value) {
  out = OrderedJson::object();
  out["session"] = value.session;
  out["weekly"] = value.weekly;
}

void to_json(OrderedJson& out, const AccountInfo& value) {
  out = OrderedJson::object();
  out["email"] = value.email;
  // The key is written even without a name, as "name": null, so the reader sees the same keys in
  // both cases.
  out["name"] = value.name ? OrderedJson(*value.name) : OrderedJson(nullptr);
  out["plan"] = value.plan;
  out["usage"] = value.usage;
}

void to_json(OrderedJson& out, const ConversationSummary& value) {
  out = OrderedJson::object();
  out["id"] = value.id;
  out["title"] = value.title;
  out["status"] = value.status;
  out["updated_at"] = value.updated_at;
}

void to_json(OrderedJson& out, const MemoryEntry& value) {
  out = OrderedJson::object();
  out["id"] = value.id;
  out["content"] = value.content;
  out["created_at"] = value.created_at;
}

void to_json(OrderedJson& out, const LoadedConversation& value) {
  out = OrderedJson::object();
  out["id"] = value.id;
  out["title"] = value.title;
  out["status"] = value.status;
  out["transcript"] = values_array(value.transcript);
}

}  // namespace kivo
