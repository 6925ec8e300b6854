// The bridge's frames and checks without a socket: what the program writes, how it reads what the
// extension sends, the pairing proofs and the Origin check, and the reading of replies and tab listings.
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser/bridge_frames.h"
#include "browser/pairing_proof.h"

namespace kivo {
namespace {

using Kind = InboundFrame::Kind;

// The expected strings are compared byte for byte, so key order and the absence of spaces are part
// of the check. "type" stands last in each frame only because it sorts last.
TEST(BridgeFrames, TheProgramWritesCompactObjectsWithSortedKeys) {
  EXPECT_EQ(welcome_frame(), R"({"protocol":2,"server_version":"0.1.0","type":"welcome"})");
  EXPECT_EQ(challenge_frame("0a1b", "2c3d"), R"({"nonce":"0a1b","proof":"2c3d","type":"challenge"})");
  EXPECT_EQ(pairing_refused_frame(), R"({"message":"invalid pairing token","type":"error"})");
  EXPECT_EQ(pong_frame(), R"({"type":"pong"})");
  // The params are given with wait before url and expected the other way round, so nested objects
  // are sorted too. The space inside the address must come through as it is.
  EXPECT_EQ(command_frame("c-1", "navigate", Json{{"wait", "load"}, {"url", "https://a.test/?q=1 2"}}),
            R"({"action":"navigate","id":"c-1","params":{"url":"https://a.test/?q=1 2","wait":"load"},)"
            R"("type":"command"})");
  // An empty params object is still written as {}, not left out of the frame.
  EXPECT_EQ(command_frame("c-2", "list_tabs", Json::object()),
            R"({"action":"list_tabs","id":"c-2","params":{},"type":"command"})");
}

// Runs raw messages through read_inbound_frame. Input that can't be understood is expected to come
// back as Kind::other, not as an error, so a caller has a frame to look at in every row.
TEST(BridgeFrames, ReadsWhatTheExtensionSends) {
  struct Case {
    bool text;
    std::string payload;
    Kind kind;
    std::string value;  // the nonce, proof or id read
  };
  // A hello or proof whose field is missing or not a string keeps its kind and gives an empty
  // value, so the kind alone doesn't prove that a nonce or proof arrived. A result is stricter:
  // without a string id it becomes other, though an empty string id is accepted. Case differences
  // in the type, JSON that is no object, trailing text, a byte that is not valid UTF-8 and a
  // message not sent as text all give other.
  const std::vector<Case> cases = {
      {true, R"({"type":"hello","nonce":"abc"})", Kind::hello, "abc"},
      {true, R"({"nonce":"abc","extra":[1,2],"type":"hello"})", Kind::hello, "abc"},
      {true, R"({"type":"hello"})", Kind::hello, ""},
      {true, R"({"type":"hello","token":"abc"})", Kind::hello, ""},  // a token is no nonce
      {true, R"({"type":"hello","nonce":42})", Kind::hello, ""},
      {true, R"({"type":"hello","nonce":null})", Kind::hello, ""},
      {true, R"({"type":"proof","proof":"def"})", Kind::proof, "def"},
      {true, R"({"type":"proof","proof":["def"]})", Kind::proof, ""},
      {true, R"({"type":"ping"})", Kind::ping, ""},
      {true, R"({"type":"ping","at":12})", Kind::ping, ""},
      {true, R"({"type":"result","id":"x-1","ok":true})", Kind::result, "x-1"},
      {true, R"({"id":"","type":"result"})", Kind::result, ""},
      {true, R"({"type":"result","id":7,"ok":true})", Kind::other, ""},
      {true, R"({"type":"result","ok":true})", Kind::other, ""},
      {true, R"({"type":"HELLO","nonce":"abc"})", Kind::other, ""},
      {true, R"({"type":["hello"],"nonce":"abc"})", Kind::other, ""},
      {true, R"({"kind":"hello","nonce":"abc"})", Kind::other, ""},
      {true, R"(["hello","abc"])", Kind::other, ""},
      {true, R"("hello")", Kind::other, ""},
      {true, "not json", Kind::other, ""},
      {true, R"({"type":"hello","nonce":"abc"} trailing)", Kind::other, ""},
      {true, "", Kind::other, ""},
      {true, "{\"type\":\"hello\",\"nonce\":\"\xff\"}", Kind::other, ""},
      {false, R"({"type":"hello","nonce":"abc"})", Kind::other, ""},
  };
  for (const Case& c : cases) {
    const InboundFrame frame = read_inbound_frame(c.text, c.payload);
    EXPECT_EQ(frame.kind, c.kind) << c.payload;
    // Each field is compared only for the kind that carries it; for ping and other the value
    // column is not checked.
    if (c.kind == Kind::hello) {
      EXPECT_EQ(frame.nonce, c.value) << c.payload;
    }
    if (c.kind == Kind::proof) {
      EXPECT_EQ(frame.proof, c.value) << c.payload;
    }
    if (c.kind == Kind::result) {
      EXPECT_EQ(frame.id, c.value) << c.payload;
      // A result keeps the whole parsed message, because the success flag and the data in it are
      // still to be read once the id has been matched.
      EXPECT_EQ(frame.object, Json::parse(c.payload)) << c.payload;
    }
  }
}

// Both sides compute the same proofs: these were computed apart from this code (HMAC-SHA256 keyed by the
// token over "<label>\n<extension nonce>\n<program nonce>"), and the extension's tests check the same ones.
TEST(PairingProof, MatchesTheProofsComputedApart) {
  // Token and nonces are fixed so that the digests can be written down as constants. Changing a
  // single character here means computing both expected proofs anew.
  const std::string token = "5f0c2a7e-1b3d-4c8e-9f21-0a6b7c8d9e10";
  // 62 zeros and "01" make 64 characters, and the loop below reaches 64 with 32 times "ab". The
  // two nonces differ, so mixing up their order would change the digests.
  const std::string extension_nonce = std::string(62, '0') + "01";
  std::string program_nonce;
  for (int i = 0; i < 32; ++i)
    program_nonce += "ab";
  // This call and the next differ only in the side, whose label is part of the hashed text. Hence
  // one side's proof can't serve as the other's.
  EXPECT_EQ(pairing_proof(token, PairingSide::program, extension_nonce, program_nonce),
            "5aff870b23a263e7403a3cd94fa2985d1c218eb9f26f48a11fd838e4fb01ca32");
  EXPECT_EQ(pairing_proof(token, PairingSide::extension, extension_nonce, program_nonce),
            "6efe5ccfcf68c73146c7f54b3c4bb0a8bdb142b6e2ab908b90b58ed56fdbff47");
}

TEST(PairingProof, HoldsOnlyForItsTokenItsNoncesAndItsSide) {
  const std::string token = "5f0c2a7e-1b3d-4c8e-9f21-0a6b7c8d9e10";
  const std::string ne = new_pairing_nonce();
  const std::string np = new_pairing_nonce();
  EXPECT_TRUE(is_pairing_nonce(ne));
  // Two calls in a row must give different nonces, since a repeated nonce would let an old proof
  // fit a new exchange.
  EXPECT_NE(ne, np);
  const std::string proof = pairing_proof(token, PairingSide::extension, ne, np);
  std::string flipped = proof;
  // The replacement depends on the last digit, so it differs from it whatever the digest is: a
  // proof ending in 0 then ends in 1, and one ending in 7 ends in 0.
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  std::string capitals = proof;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : capitals)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string what;
    std::string token, ne, np, given;
    PairingSide side;
    bool holds;
  };
  // The first row repeats the inputs the proof was made from; the rows after it depart from them
  // and must fail. In the rows with an empty token and a malformed nonce, the given proof is
  // computed from those very inputs, so a plain comparison would find it equal. They pass only if
  // the function refuses such inputs themselves.
  const std::vector<Case> cases = {
      {"the proof of this exchange", token, ne, np, proof, PairingSide::extension, true},
      {"another token", token + "0", ne, np, proof, PairingSide::extension, false},
      {"a token one character shorter", token.substr(1), ne, np, proof, PairingSide::extension, false},
      {"the other side's label", token, ne, np, proof, PairingSide::program, false},
      {"another program nonce (a replay)", token, ne, new_pairing_nonce(), proof, PairingSide::extension,
       false},
      {"another extension nonce", token, new_pairing_nonce(), np, proof, PairingSide::extension, false},
      {"the nonces swapped", token, np, ne, proof, PairingSide::extension, false},
      {"one digit changed", token, ne, np, flipped, PairingSide::extension, false},
      {"in capitals", token, ne, np, capitals, PairingSide::extension, false},
      {"cut short", token, ne, np, proof.substr(0, 63), PairingSide::extension, false},
      {"empty", token, ne, np, "", PairingSide::extension, false},
      {"an empty token", "", ne, np, pairing_proof("", PairingSide::extension, ne, np),
       PairingSide::extension, false},
      {"a malformed nonce", token, "abc", np, pairing_proof(token, PairingSide::extension, "abc", np),
       PairingSide::extension, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pairing_proof_matches(c.token, c.side, c.ne, c.np, c.given), c.holds) << c.what;

  // A nonce is exactly 64 lower-case hex digits; a single repeated digit is enough, as only the
  // form is checked.
  for (const std::string& nonce : {std::string(64, 'a'), std::string(64, '0')})
    EXPECT_TRUE(is_pairing_nonce(nonce)) << nonce;
  // Lengths 63 and 65 lie on either side of the limit. The row of 63 letters and a space is 64
  // long, so it is refused for its characters and not for its length.
  for (const std::string& nonce : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                                   std::string(64, 'g'), std::string(63, 'a') + " ", std::string()})
    EXPECT_FALSE(is_pairing_nonce(nonce)) << nonce;
}

TEST(BridgeFrames, OnlyExtensionOriginsOrNoOriginMayOpenTheSocket) {
  struct Case {
    std::optional<std::string> origin;
    bool allowed;
  };
  // No origin at all is allowed while an empty one is refused, which is why the column is an
  // optional. The scheme matches in either case but must stand at the very start, and after "://"
  // there must be a bare host: a path, a user part or a port makes the origin fail.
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
    // The view borrows the text of the table row, which outlives the call. Both branches need the
    // same type, hence the spelled-out optional.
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
  // A string in "error" is passed on even when empty, while a missing or non-string one gives the
  // general message. The text "true" and the number 1 count as failure although data is present.
  // On success missing data becomes null, and an "error" beside it is ignored.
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
    // This must be an ASSERT: the branches below read the value or the error of both results,
    // which is only possible when the two agree on success.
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
    // Kept as text and parsed in the loop, so that numbers get the types the parser gives them,
    // such as a floating-point 3.0.
    std::string data;
    std::vector<Json> ids;
    std::optional<Json> active;
  };
  // In the first row "4" and 2.5 are dropped, which leaves 3 and 7. In the second the first active
  // tab has a text id, so there is no active tab at all: the search doesn't go on to tab 2. Only
  // the boolean true marks a tab active. The largest signed 64-bit number is kept and the next one
  // dropped.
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
  // The parser stores 5 as unsigned, and is_number_integer is true for unsigned numbers as well,
  // so only this second check shows that the id was converted.
  EXPECT_FALSE(collect_tab_ids(Json::parse(R"([{"tab_id":5}])"))[0].is_number_unsigned());
}

}  // namespace
}  // namespace kivo
