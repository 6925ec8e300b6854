// The records the backend answers with, read strictly from a successful reply's whole body and written
// back to the web UI compactly, their keys in declared order. Every failure to receive or read a body is
// the one message "error decoding response body" (the cause is attached, never shown).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "http/http_client.h"
#include "runtime/runtime.h"
#include "util/error.h"
#include "util/json.h"
#include "util/strict_json.h"

namespace kivo {

inline constexpr std::string_view kDecodeBodyError = "error decoding response body";

// The token pair, as the backend issues it and "tokens.json" holds it.
struct AuthTokens {
  std::string access_token;
  std::string refresh_token;
  bool operator==(const AuthTokens&) const = default;
};

struct PlanInfo {
  std::string id;
  std::string name;
  bool operator==(const PlanInfo&) const = default;
};

struct UsageWindow {
  double pct_used = 0;
  std::string resets_at;
  bool operator==(const UsageWindow&) const = default;
};

struct UsageInfo {
  UsageWindow session;
  UsageWindow weekly;
  bool operator==(const UsageInfo&) const = default;
};

struct AccountInfo {
  std::string email;
  std::optional<std::string> name;  // null and a missing key both mean no name
  PlanInfo plan;
  UsageInfo usage;
  bool operator==(const AccountInfo&) const = default;
};

struct GoogleStartResponse {
  std::string auth_url;
  std::string state;
};

struct ConversationSummary {
  std::string id;
  std::string title;
  std::string status;
  std::string updated_at;
  bool operator==(const ConversationSummary&) const = default;
};

struct ConversationFull {
  std::string id;
  std::string title;
  std::string status;
  std::vector<Json> llm_messages;
  std::vector<Json> transcript;
};

struct MemoryEntry {
  std::string id;
  std::string content;
  std::string created_at;
  bool operator==(const MemoryEntry&) const = default;
};

// The reply of load_conversation: a ConversationFull without its "llm_messages".
struct LoadedConversation {
  std::string id;
  std::string title;
  std::string status;
  std::vector<Json> transcript;
};
LoadedConversation to_loaded_conversation(ConversationFull full);

// Strict reading (for read_record and decode_json_text).
Status decode_json(JsonInput& in, AuthTokens& out);
Status decode_json(JsonInput& in, PlanInfo& out);
Status decode_json(JsonInput& in, UsageWindow& out);
Status decode_json(JsonInput& in, UsageInfo& out);
Status decode_json(JsonInput& in, AccountInfo& out);
Status decode_json(JsonInput& in, GoogleStartResponse& out);
Status decode_json(JsonInput& in, ConversationSummary& out);
Status decode_json(JsonInput& in, ConversationFull& out);
Status decode_json(JsonInput& in, MemoryEntry& out);

// Writing: `OrderedJson json = record;` (also for vectors of records).
void to_json(OrderedJson& out, const AuthTokens& value);
void to_json(OrderedJson& out, const PlanInfo& value);
void to_json(OrderedJson& out, const UsageWindow& value);
void to_json(OrderedJson& out, const UsageInfo& value);
void to_json(OrderedJson& out, const AccountInfo& value);
void to_json(OrderedJson& out, const ConversationSummary& value);
void to_json(OrderedJson& out, const MemoryEntry& value);
void to_json(OrderedJson& out, const LoadedConversation& value);

// `text` read as a T by the record rules; any failure is "error decoding response body".
template <typename T>
Result<T> read_record_text(std::string_view text) {
  auto decoded = decode_json_text<T>(text);
  if (!decoded) return Error(std::string(kDecodeBodyError), std::move(decoded).error());
  return decoded;
}

// Reads the whole body of `response` as a T (a record, or a std::vector of records).
template <typename T>
Task<Result<T>> read_record(HttpResponse& response) {
  auto body = co_await response.read_all();
  if (!body) co_return Error(std::string(kDecodeBodyError), std::move(body).error());
  co_return read_record_text<T>(*body);
}

}  // namespace kivo
