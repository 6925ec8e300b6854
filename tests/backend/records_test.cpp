/*
 * Checks how reply bodies of the backend become typed records and how records are written back as
 * JSON. read_record_text takes the whole body as one value and either fills the record or fails
 * with a fixed message that carries a cause. Key order and unknown keys don't matter when reading,
 * but required fields, value types and text after the end do. Writing goes through OrderedJson,
 * which puts the fields in their declared order whatever order they came in.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/records.h"

namespace kivo {
namespace {

TEST(Records, AccountIsReadStrictlyAndWrittenInDeclaredOrder) {
  // Both the windows and their fields stand in the opposite order to the expected output, so a
  // writer that merely kept the input order would fail. The 40 comes back as 40.0 because the
  // percentage is held as a floating-point number.
  const std::string usage =
      R"("usage":{"weekly":{"resets_at":"w","pct_used":40},"session":{"pct_used":12.5,"resets_at":"s"}})";
  struct Case {
    std::string body;
    std::string written;  // empty: the read fails
  };
  const std::string written_tail =
      R"("plan":{"id":"free","name":"Free"},"usage":{"session":{"pct_used":12.5,"resets_at":"s"},)"
      R"("weekly":{"pct_used":40.0,"resets_at":"w"}}})";
  // The accepted bodies show that keys may come in any order, that a missing name reads the same
  // as a null one and is written as null, that unknown keys such as "tier" and "extra" are
  // skipped, and that white space around the object is allowed.
  const std::vector<Case> cases = {
      {R"({"plan":{"name":"Free","id":"free"},"email":"a@b","name":"Ada",)" + usage + "}",
       R"({"email":"a@b","name":"Ada",)" + written_tail},
      {R"({"email":"a@b","name":null,"plan":{"id":"free","name":"Free"},)" + usage + "}",
       R"({"email":"a@b","name":null,)" + written_tail},
      {R"({"email":"a@b","plan":{"id":"free","name":"Free","tier":3},"extra":[1,{"x":null}],)" + usage + "}",
       R"({"email":"a@b","name":null,)" + written_tail},
      {" \t\r\n{\"email\":\"a@b\",\"plan\":{\"id\":\"free\",\"name\":\"Free\"}," + usage + "}\n",
       R"({"email":"a@b","name":null,)" + written_tail},
      // Failures.
      {R"({"email":"a@b","email":"c@d","plan":{"id":"free","name":"Free"},)" + usage + "}", ""},
      {R"({"plan":{"id":"free","name":"Free"},)" + usage + "}", ""},
      {R"({"email":null,"plan":{"id":"free","name":"Free"},)" + usage + "}", ""},
      {R"({"Email":"a@b","plan":{"id":"free","name":"Free"},)" + usage + "}", ""},
      {R"({"email":"a@b","plan":{"id":"free","name":"Free"},"usage":{"session":{"pct_used":"42","resets_at":"s"},"weekly":{"pct_used":1,"resets_at":"w"}}})",
       ""},
      {R"(["a@b",null,["free","Free"],[[1,"s"],[2,"w"]]])", ""},
      {R"({"email":"a@b","plan":{"id":"free","name":"Free"},)" + usage + "} {}", ""},
      {"", ""},
      {R"({"email":"a@b",)", ""},
  };
  for (const auto& c : cases) {
    auto account = read_record_text<AccountInfo>(c.body);
    // The failing bodies are, in order: a repeated key, a missing email, a null email, a key in
    // the wrong case, a number given as a string, arrays in place of objects, a second value after
    // the first, an empty body and one that breaks off.
    if (c.written.empty()) {
      ASSERT_FALSE(account.ok()) << c.body;
      EXPECT_EQ(account.error().message(), "error decoding response body");
      // The message is the same for all these failures, so the cause is what tells them apart.
      EXPECT_NE(account.error().cause(), nullptr);
    } else {
      ASSERT_TRUE(account.ok()) << c.body << ": " << account.error().chain();
      EXPECT_EQ(OrderedJson(*account).dump(), c.written);
    }
  }
}

TEST(Records, UsageNumbersKeepTheirValue) {
  // In binary floating point 0.1 + 0.2 is not exactly 0.3. The written number needs all 17 digits
  // to read back as the same value.
  UsageWindow window{0.1 + 0.2, "t"};
  EXPECT_EQ(OrderedJson(window).dump(), R"({"pct_used":0.30000000000000004,"resets_at":"t"})");
  // JSON has no way to write a NaN, so it comes out as null instead of making the text invalid.
  window.pct_used = std::nan("");
  EXPECT_EQ(OrderedJson(window).dump(), R"({"pct_used":null,"resets_at":"t"})");
  auto read = read_record_text<UsageWindow>(R"({"pct_used":1e2,"resets_at":"t"})");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->pct_used, 100.0);
}

TEST(Records, ConversationsAndMemoryLists) {
  EXPECT_EQ(OrderedJson(*read_record_text<std::vector<ConversationSummary>>("[]")).dump(), "[]");
  // The second entry lacks "updated_at". One bad entry fails the whole list; the good one is not
  // returned alone.
  EXPECT_FALSE(
      read_record_text<std::vector<ConversationSummary>>(
          R"([{"id":"1","title":"t","status":"done","updated_at":"u"},{"id":"2","title":"t","status":"done"}])")
          .ok());
  EXPECT_FALSE(read_record_text<std::vector<MemoryEntry>>(
                   R"([{"id":"1","content":"c","created_at":"t"},{"id":"2","content":"c"}])")
                   .ok());
  // A single object is not accepted as a list of one.
  EXPECT_FALSE(
      read_record_text<std::vector<MemoryEntry>>(R"({"id":"1","content":"c","created_at":"t"})").ok());

  const std::string full =
      R"({"id":"run-1","title":"T","status":"done","updated_at":"u",)"
      R"("llm_messages":[{"role":"user","content":"hi"}],)"
      R"("transcript":[{"type":"started","nested":{"b":null,"a":[1,2.5,"x"]}},null,"text"]})";
  auto conversation = read_record_text<ConversationFull>(full);
  ASSERT_TRUE(conversation.ok()) << conversation.error().chain();
  EXPECT_EQ(conversation->llm_messages.size(), 1u);
  // The loaded form leaves out "updated_at" and the chat messages. Inside the transcript the keys
  // come out sorted, "nested" before "type" and "a" before "b", because the declared order applies
  // to the record's own fields and not to free-form values.
  EXPECT_EQ(OrderedJson(to_loaded_conversation(std::move(*conversation))).dump(),
            R"({"id":"run-1","title":"T","status":"done",)"
            R"("transcript":[{"nested":{"a":[1,2.5,"x"],"b":null},"type":"started"},null,"text"]})");

  // The three cases are a transcript that is missing, null and an object. None of them counts as
  // an empty list.
  for (const std::string transcript : {"", R"(,"transcript":null)", R"(,"transcript":{})"}) {
    EXPECT_FALSE(read_record_text<ConversationFull>(
                     R"({"id":"r","title":"T","status":"done","llm_messages":[])" + transcript + "}")
                     .ok())
        << transcript;
  }
}

TEST(Records, NestingOf128LevelsFails) {
  // The conversation object is the first level, "transcript" the second.
  const auto nested = [](int depth) {
    return R"({"id":"1","title":"t","status":"done","llm_messages":[],"transcript":)" +
           std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  // 126 arrays inside the object make 127 levels, the deepest that is still read; one more array
  // fails.
  EXPECT_TRUE(read_record_text<ConversationFull>(nested(127)).ok());
  EXPECT_FALSE(read_record_text<ConversationFull>(nested(128)).ok());
}

TEST(Records, GoogleStartAndTokens) {
  auto start = read_record_text<GoogleStartResponse>(R"({"state":"s","auth_url":"https://x/y"})");
  ASSERT_TRUE(start.ok());
  EXPECT_EQ(start->auth_url, "https://x/y");
  EXPECT_EQ(OrderedJson(AuthTokens{"a", "r"}).dump(), R"({"access_token":"a","refresh_token":"r"})");
}

}  // namespace
}  // namespace kivo
