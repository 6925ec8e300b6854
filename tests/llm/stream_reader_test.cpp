/*
 * Feeds event-stream text to DataStreamReader in chunks and checks the content pieces, the joined
 * text and whether the end marker was seen. read_chunks plays the network: it hands over one chunk
 * at a time and stops as soon as feed() returns true. Results must depend on the bytes alone, not
 * on where the chunks were cut.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "llm/stream_reader.h"
#include "support/fake_backend.h"

namespace kivo {
namespace {

using testing::split_at;
using testing::sse_body;

struct Read {
  std::vector<std::string> pieces;
  std::string text;
  bool done = false;
};

Read read_chunks(const std::vector<std::string>& chunks) {
  DataStreamReader reader;
  Read out;
  for (const auto& chunk : chunks) {
    if (reader.feed(chunk, [&](const std::string& piece) { out.pieces.push_back(piece); })) break;
  }
  out.done = reader.done();
  out.text = reader.text();
  return out;
}

// A character split between two chunks arrives whole, wherever the split falls.
TEST(DataStreamReader, SplitsAnywhereGiveTheSameText) {
  const std::string body = sse_body({"Grüße ", "— ", "日本語 ", "😀!"});
  const Read whole = read_chunks({body});
  ASSERT_TRUE(whole.done);
  EXPECT_EQ(whole.text, "Grüße — 日本語 😀!");
  EXPECT_EQ(whole.pieces, (std::vector<std::string>{"Grüße ", "— ", "日本語 ", "😀!"}));
  // Tries every cut into two chunks, so it hits the middle of each multi-byte character, of
  // "data:" and of the line ends. The one-byte chunks below then make the reader keep its state
  // across many calls.
  for (std::size_t a = 1; a < body.size(); ++a) {
    const Read split = read_chunks(split_at(body, {a}));
    EXPECT_EQ(split.pieces, whole.pieces) << "split at " << a;
    EXPECT_TRUE(split.done) << "split at " << a;
  }
  std::vector<std::string> bytes;
  for (char c : body)
    bytes.emplace_back(1, c);
  EXPECT_EQ(read_chunks(bytes).pieces, whole.pieces);
}

TEST(DataStreamReader, LinesThatCarryNothing) {
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> pieces;
    bool done;
  };
  const std::string a = R"({"choices":[{"delta":{"content":"a"}}]})";
  const std::string b = R"({"choices":[{"delta":{"content":"b"}}]})";
  // A line counts only if it ends in a line feed, starts with lower-case data: after trimming and
  // holds a JSON object with a non-empty string as content; others are skipped without ending the
  // stream. So "DATA: " with b gives nothing. The end marker must be the whole payload: [DONE]x is
  // skipped and the a after it still arrives. The byte FF is not valid UTF-8 and comes out as EF
  // BF BD, the replacement character.
  const std::vector<Case> cases = {
      {"CR LF lines", "data: " + a + "\r\n\r\ndata: " + b + "\r\n\r\ndata: [DONE]\r\n", {"a", "b"}, true},
      {"no space after the colon", "data:" + a + "\ndata:[DONE]\n", {"a"}, true},
      {"spaces around the payload and the line", "  data:   " + a + "  \n data: [DONE] \n", {"a"}, true},
      {"comments, events, blank lines and bad JSON",
       ": keep-alive\nevent: message\n\ndata: {not json\ndata: " + a + "\nDATA: " + b + "\n",
       {"a"},
       false},
      {"[DONE] followed by more is no end", "data: [DONE]x\ndata: " + a + "\n", {"a"}, false},
      {"empty, null, missing or non-string content",
       R"(data: {"choices":[{"delta":{"content":""}}]})"
       "\n"
       R"(data: {"choices":[{"delta":{"content":null}}]})"
       "\n"
       R"(data: {"choices":[{"delta":{"role":"assistant"}}]})"
       "\n"
       R"(data: {"choices":[{"delta":{"content":5}}]})"
       "\n"
       R"(data: {"choices":[]})"
       "\n"
       R"(data: [1,2])"
       "\n",
       {},
       false},
      {"a last line without a line feed is not read", "data: " + a + "\ndata: " + b, {"a"}, false},
      {"nothing after the end marker is read",
       "data: " + a + "\ndata: [DONE]\ndata: " + b + "\n",
       {"a"},
       true},
      {"invalid bytes become replacement characters",
       "data: {\"choices\":[{\"delta\":{\"content\":\"x\xff\"}}]}\n",
       {"x\xEF\xBF\xBD"},
       false},
  };
  for (const auto& c : cases) {
    const Read read = read_chunks({c.body});
    EXPECT_EQ(read.pieces, c.pieces) << c.name;
    EXPECT_EQ(read.done, c.done) << c.name;
  }
}

}  // namespace
}  // namespace kivo
