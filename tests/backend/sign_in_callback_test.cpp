/*
 * Tests the text functions behind the sign-in callback without any sockets. request_head_complete
 * says when enough bytes have arrived, parse_callback_request takes state, code and error from the
 * first line, and decide_callback turns them into a failure, a callback or a not-found answer with
 * the address to redirect to. url_decode is tested by itself and shows again in the parsed values.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "backend/sign_in_callback.h"

namespace kivo {
namespace {

TEST(UrlDecode, DecodesEscapesAndPlusAndKeepsBrokenEscapes) {
  // In "%%41" the first percent sign isn't followed by two hex digits, so it stays as it is and
  // reading goes on at the very next character, where "%41" gives "A". A broken escape is kept
  // whole: "%4g1" loses nothing. The cut sequence "%e2%80" becomes one replacement character, not
  // one for each byte.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a%2Bb+c", "a+b c"},
      {"100%", "100%"},
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"%4g1", "%4g1"},
      {"%%41", "%A"},
      {"%e2%80%94", "\xE2\x80\x94"},    // the em dash, lower-case digits
      {"%E2%80%94x", "\xE2\x80\x94x"},  // upper-case digits
      {"%ff", "\xEF\xBF\xBD"},          // an invalid byte becomes U+FFFD
      {"%e2%80", "\xEF\xBF\xBD"},       // a cut sequence too
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(url_decode(c.in), c.out) << c.in;
}

// Adds a header and the empty line, so a case needs to give just its request line.
std::string request(std::string_view line) {
  return std::string(line) + "\r\nHost: 127.0.0.1\r\n\r\n";
}

TEST(ParseCallbackRequest, ReadsStateCodeAndErrorFromTheQueryOfTheRequestLine) {
  using Params = std::optional<std::string>;
  // No value means the key was absent, while an empty string means it was there with nothing after
  // the "=". The two must stay apart, because decide_callback treats them differently.
  const struct {
    std::string bytes;
    Params state, code, error;
  } cases[] = {
      {request("GET /?state=s&code=c HTTP/1.1"), "s", "c", std::nullopt},
      // The path is not looked at.
      {request("GET /any/path?state=s&code=c HTTP/1.1"), "s", "c", std::nullopt},
      // A later key replaces an earlier one; keys are exact and case-sensitive.
      {request("GET /?state=a&state=b&code=c HTTP/1.1"), "b", "c", std::nullopt},
      {request("GET /?State=s&Code=c HTTP/1.1"), std::nullopt, std::nullopt, std::nullopt},
      // A piece without "=" is skipped; an empty value counts as present.
      {request("GET /?state=s&code HTTP/1.1"), "s", std::nullopt, std::nullopt},
      {request("GET /?state=s&code= HTTP/1.1"), "s", "", std::nullopt},
      {request("GET /?error=access_denied&state=s&code=c HTTP/1.1"), "s", "c", "access_denied"},
      // Values are decoded, keys are not.
      {request("GET /?st%61te=x&state=a%20b+c HTTP/1.1"), "a b c", std::nullopt, std::nullopt},
      // No target, no query, a bare line feed, no line end at all.
      {request("GET"), std::nullopt, std::nullopt, std::nullopt},
      {request("GET /favicon.ico HTTP/1.1"), std::nullopt, std::nullopt, std::nullopt},
      {"GET /?code=c HTTP/1.1\nHost: x\n\n", std::nullopt, "c", std::nullopt},
      {"GET /?code=c", std::nullopt, "c", std::nullopt},
      // Words are separated by any run of white space.
      {"GET \t /?code=c  HTTP/1.1\r\n\r\n", std::nullopt, "c", std::nullopt},
      // Only the first line counts.
      {"GET / HTTP/1.1\r\nX: /?code=c\r\n\r\n", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const CallbackParams params = parse_callback_request(c.bytes);
    EXPECT_EQ(params.state, c.state) << c.bytes;
    EXPECT_EQ(params.code, c.code) << c.bytes;
    EXPECT_EQ(params.error, c.error) << c.bytes;
  }
}

TEST(ParseCallbackRequest, InvalidBytesDoNotBreakTheRequestLine) {
  // These are raw bytes, not percent escapes. Each of the two becomes its own replacement
  // character, and the "&" after them still separates the parameters.
  const CallbackParams params = parse_callback_request("GET /?state=\xff\xfe&code=c HTTP/1.1\r\n\r\n");
  EXPECT_EQ(params.state, "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(params.code, "c");
}

TEST(DecideCallback, ErrorWinsThenStateAndCodeElseNotFound) {
  const std::string site = "https://site.example";
  using Kind = CallbackDecision::Kind;
  // Parameters are given as state, code, error. An error that is present but empty still fails the
  // sign-in, and an empty state and code still make a callback, since presence is what counts here
  // and not the content. With one of the two missing, the request is just some other page.
  const struct {
    CallbackParams params;
    Kind kind;
    std::string location;
    std::string message;
  } cases[] = {
      {{"s", "c", "access_denied"},
       Kind::failed,
       site + "/auth/success?status=cancelled",
       "Sign-in was cancelled."},
      {{std::nullopt, std::nullopt, ""},
       Kind::failed,
       site + "/auth/success?status=error",
       "Google sign-in failed: "},
      {{"s", "c", "server_error"},
       Kind::failed,
       site + "/auth/success?status=error",
       "Google sign-in failed: server_error"},
      {{"s", "c", std::nullopt}, Kind::callback, site + "/auth/success", ""},
      {{"", "", std::nullopt}, Kind::callback, site + "/auth/success", ""},
      {{"s", std::nullopt, std::nullopt}, Kind::not_found, "", ""},
      {{std::nullopt, "c", std::nullopt}, Kind::not_found, "", ""},
  };
  for (const auto& c : cases) {
    const CallbackDecision decision = decide_callback(c.params, site);
    EXPECT_EQ(decision.kind, c.kind) << c.location;
    EXPECT_EQ(decision.location, c.location);
    EXPECT_EQ(decision.message, c.message);
    // The other kinds may come without a state or code, and reading an empty optional would be
    // undefined.
    if (c.kind == Kind::callback) {
      EXPECT_EQ(decision.state, *c.params.state);
      EXPECT_EQ(decision.code, *c.params.code);
    }
  }
}

TEST(LoopbackReplies, AreBodilessAndCloseTheConnection) {
  EXPECT_EQ(loopback_redirect_reply("https://site.example/auth/success?status=error"),
            "HTTP/1.1 302 Found\r\nLocation: https://site.example/auth/success?status=error\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");
  // 24 bytes for the status line, 19 for each of the two headers and 2 for the empty line, line
  // ends included. A stray terminating zero in the constant would show here.
  EXPECT_EQ(kLoopbackNotFoundReply.size(), 64u);
  EXPECT_EQ(kLoopbackNotFoundReply,
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

TEST(RequestHeadComplete, WaitsForTheEmptyLine) {
  // The last header's line end is there, but the empty line after it is not, so more has to be
  // read.
  EXPECT_FALSE(request_head_complete("GET /?state=s&code=c HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_TRUE(request_head_complete("GET /?state=s&code=c HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Bare line feeds are accepted as well, in line with the parser, which also reads a request line
  // that ends in one.
  EXPECT_TRUE(request_head_complete("GET / HTTP/1.1\n\n"));
  EXPECT_FALSE(request_head_complete(""));
}

}  // namespace
}  // namespace kivo
