// The bridge's frames and checks without a socket: what the program writes, how it reads what the
// extension sends, the pairing token and Origin checks, and the reading of replies and tab listings.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser/bridge_frames.h"

namespace kivo {
namespace {

using Kind = InboundFrame::Kind;

TEST(BridgeFrames, TheProgramWritesCompactObjectsWithSortedKeys) {
  EXPECT_EQ(welcome_frame(), R"({"protocol":1,"server_version":"0.1.0","type":"welcome"})");
  EXPECT_EQ(pairing_refused_frame(), R"({"message":"invalid pairing token","type":"error"})");
  EXPECT_EQ(pong_frame(), R"({"type":"pong"})");
  EXPECT_EQ(command_frame("c-1", "navigate", Json{{"wait", "load"}, {"url", "https://a.test/?q=1 2"}}),
            R"({"action":"navigate","id":"c-1","params":{"url":"https://a.test/?q=1 2","wait":"load"},)"
            R"("type":"command"})");
  EXPECT_EQ(command_frame("c-2", "list_tabs", Json::object()),
            R"({"action":"list_tabs","id":"c-2","params":{},"type":"command"})");
}

TEST(BridgeFrames, ReadsWhatTheExtensionSends) {
  struct Case {
    bool text;
    std::string payload;
    Kind kind;
    std::string token_or_id;
  };
  const std::vector<Case> cases = {
      {true, R"({"type":"hello","token":"abc"})", Kind::hello, "abc"},
      {true, R"({"token":"abc","extra":[1,2],"type":"hello"})", Kind::hello, "abc"},
      {true, R"({"type":"hello"})", Kind::hello, ""},
      {true, R"({"type":"hello","token":42})", Kind::hello, ""},
      {true, R"({"type":"hello","token":null})", Kind::hello, ""},
      {true, R"({"type":"ping"})", Kind::ping, ""},
      {true, R"({"type":"ping","at":12})", Kind::ping, ""},
      {true, R"({"type":"result","id":"x-1","ok":true})", Kind::result, "x-1"},
      {true, R"({"id":"","type":"result"})", Kind::result, ""},
      {true, R"({"type":"result","id":7,"ok":true})", Kind::other, ""},
      {true, R"({"type":"result","ok":true})", Kind::other, ""},
      {true, R"({"type":"HELLO","token":"abc"})", Kind::other, ""},
      {true, R"({"type":["hello"],"token":"abc"})", Kind::other, ""},
      {true, R"({"kind":"hello","token":"abc"})", Kind::other, ""},
      {true, R"(["hello","abc"])", Kind::other, ""},
      {true, R"("hello")", Kind::other, ""},
      {true, "not json", Kind::other, ""},
      {true, R"({"type":"hello","token":"abc"} trailing)", Kind::other, ""},
      {true, "", Kind::other, ""},
      {true, "{\"type\":\"hello\",\"token\":\"\xff\"}", Kind::other, ""},
      {false, R"({"type":"hello","token":"abc"})", Kind::other, ""},
  };
  for (const Case& c : cases) {
    const InboundFrame frame = read_inbound_frame(c.text, c.payload);
    EXPECT_EQ(frame.kind, c.kind) << c.payload;
    if (c.kind == Kind::hello) {
      EXPECT_EQ(frame.token, c.token_or_id) << c.payload;
    }
    if (c.kind == Kind::result) {
      EXPECT_EQ(frame.id, c.token_or_id) << c.payload;
      EXPECT_EQ(frame.object, Json::parse(c.payload)) << c.payload;
    }
  }
}

TEST(BridgeFrames, TheTokenMustMatchExactly) {
  const std::string token = "5f0c2a7e-1b3d-4c8e-9f21-0a6b7c8d9e10";
  struct Case {
    std::string expected;
    std::string given;
    bool pairs;
  };
  const std::vector<Case> cases = {
      {token, token, true},
      {token, "5f0c2a7e-1b3d-4c8e-9f21-0a6b7c8d9e11", false},  // the last character differs
      {token, "6f0c2a7e-1b3d-4c8e-9f21-0a6b7c8d9e10", false},  // the first character differs
      {token, token + "0", false},                             // one character longer
      {token, token.substr(0, token.size() - 1), false},       // one character shorter
      {token, "", false},
      {token, std::string(token.size(), '\0'), false},
      {"", "", false},  // an empty token pairs nothing
      {"", "x", false},
      {std::string("a\0b", 3), std::string("a\0b", 3), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pairing_token_matches(c.expected, c.given), c.pairs) << "'" << c.given << "'";
}

TEST(BridgeFrames, OnlyExtensionOriginsOrNoOriginMayOpenTheSocket) {
  struct Case {
    std::optional<std::string> origin;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop", true},
      {"moz-extension://5f0c2a7e-1b3d-4c8e-9f21-0a6b7c8d9e10", true},
      {"safari-web-extension://0A1B2C3D-0000-1111-2222-333344445555", true},
      {"Chrome-Extension://abcdefghijklmnop", true},
      {"http://example.com", false},
      {"https://evil.test", false},
      {"http://127.0.0.1:8765", false},
      {"http://localhost", false},
      {"null", false},
      {"file://", false},
      {"", false},
      {"chrome-extension://", false},
      {"chrome-extension:abc", false},
      {"chrome-extension://abc/path", false},
      {"chrome-extension://abc@evil.test", false},
      {"chrome-extension://abc:1", false},
      {"https://chrome-extension.evil.test", false},
      {"x-chrome-extension://abc", false},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> origin =
        c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt;
    EXPECT_EQ(handshake_origin_allowed(origin), c.allowed) << c.origin.value_or("<none>");
  }
}

TEST(BridgeFrames, AReplySucceedsOnlyWhenOkIsTheBooleanTrue) {
  struct Case {
    Json reply;
    Result<Json> outcome;
  };
  const std::vector<Case> cases = {
      {{{"ok", true}, {"data", {{"url", "https://a.test"}}}}, Json{{"url", "https://a.test"}}},
      {{{"ok", true}}, Json(nullptr)},
      {{{"ok", true}, {"data", nullptr}, {"error", "ignored"}}, Json(nullptr)},
      {{{"ok", true}, {"data", {1, "two"}}}, Json{1, "two"}},
      {{{"ok", false}}, Error("browser action failed")},
      {{{"ok", false}, {"error", "no such element e12"}}, Error("no such element e12")},
      {{{"ok", false}, {"error", ""}}, Error("")},
      {{{"ok", false}, {"error", 5}}, Error("browser action failed")},
      {{{"ok", "true"}, {"data", 1}}, Error("browser action failed")},
      {{{"ok", 1}, {"data", 1}}, Error("browser action failed")},
      {{{"data", 1}}, Error("browser action failed")},
      {{{"ok", nullptr}, {"error", "boom"}}, Error("boom")},
  };
  for (const Case& c : cases) {
    const Result<Json> outcome = command_outcome(c.reply);
    ASSERT_EQ(outcome.ok(), c.outcome.ok()) << c.reply.dump();
    if (outcome) {
      EXPECT_EQ(*outcome, *c.outcome) << c.reply.dump();
    } else {
      EXPECT_EQ(outcome.error().message(), c.outcome.error().message()) << c.reply.dump();
    }
  }
}

TEST(BridgeFrames, TabListingsKeepIntegerIdsAndTheFirstActiveTab) {
  struct Case {
    std::string data;
    std::vector<Json> ids;
    std::optional<Json> active;
  };
  const std::vector<Case> cases = {
      {R"({"tabs":[{"tab_id":3},{"tab_id":"4"},{"tab_id":2.5},{"tab_id":7,"active":true}]})",
       {3, 7},
       Json(7)},
      {R"({"tabs":[{"tab_id":"1","active":true},{"tab_id":2,"active":true}]})", {2}, std::nullopt},
      {R"({"tabs":[{"tab_id":1,"active":"yes"},{"tab_id":2,"active":1},{"tab_id":3}]})",
       {1, 2, 3},
       std::nullopt},
      {R"({"tabs":[{"tab_id":-4,"active":true},{"tab_id":9223372036854775807}]})", {-4, INT64_MAX}, Json(-4)},
      {R"({"tabs":[{"tab_id":9223372036854775808},{"tab_id":3.0},{"id":5},7,null]})", {}, std::nullopt},
      {R"({"tabs":[]})", {}, std::nullopt},
      {R"({"tabs":{"tab_id":1}})", {}, std::nullopt},
      {R"({"other":[{"tab_id":1}]})", {}, std::nullopt},
      {R"(null)", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const TabList list = tab_list_of(Json::parse(c.data));
    EXPECT_EQ(list.ids, c.ids) << c.data;
    EXPECT_EQ(list.active, c.active) << c.data;
  }
  // The ids are signed integers, so they compare equal to the ids the caller sends back.
  EXPECT_TRUE(collect_tab_ids(Json::parse(R"([{"tab_id":5}])"))[0].is_number_integer());
  EXPECT_FALSE(collect_tab_ids(Json::parse(R"([{"tab_id":5}])"))[0].is_number_unsigned());
}

}  // namespace
}  // namespace kivo
