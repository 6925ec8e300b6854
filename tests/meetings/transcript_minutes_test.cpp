/*
 * Runs transcription and minutes for one meeting against a fake backend, comparing the returned
 * text, the stored files and the requests that arrived. A recording.wav is uploaded and its answer
 * becomes transcript.txt; that file is then the input for minutes.md, so a test writes by hand
 * whatever its step needs. Replies are queued on the rig before the call that will consume them,
 * and signing in is a separate step, so that checks made without it can be seen. A failure must
 * leave the earlier result file as it was.
 */
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meetings/minutes.h"
#include "meetings/transcription.h"
#include "meetings_fixture.h"
#include "support/async.h"
#include "support/backend_rig.h"
#include "util/utf8.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testing::BackendRig;
using testing::Fault;
using testing::ModelEndpoint;
using testing::ModelReply;
using testing::read_text_file;
using testing::run_task;
using testing::split_at;
using testing::sse_body;
using ::testing::StartsWith;
using testing::StreamScript;
using testing::write_text_file;

constexpr const char* kId = "20240301-100000";

class MeetingModels : public ::testing::Test {
 protected:
  // home is declared before rig and folder, so it exists when the folder is made in it, and the
  // data folder is already redirected while the rig is built.
  MeetingModels() : folder(home.make_meeting(kId)) {}
  ~MeetingModels() override { rig.runtime.stop(); }

  // The outcome of one call: the text, or the failure's message.
  static std::string outcome(const Result<std::string>& result) {
    // The prefix keeps an empty success ("ok: ") apart from a failure, and lets one string
    // comparison cover both.
    return result ? "ok: " + *result : "error: " + result.error().message();
  }
  std::string transcribe(std::string id = kId) {
    return outcome(run_task(rig.runtime, transcribe_meeting(rig.app, std::move(id))));
  }
  std::string minutes(std::string id = kId) {
    return outcome(run_task(rig.runtime, generate_minutes(rig.app, std::move(id))));
  }

  testing::MeetingsHome home;
  BackendRig rig;
  fs::path folder;
};

TEST_F(MeetingModels, TheRecordingIsUploadedAsTheOneFilePartAndTheTextStoredExactly) {
  const auto pair = rig.sign_in();
  const std::string wav = testing::tiny_wav();
  write_text_file(folder / "recording.wav", wav);
  // Present beforehand to show that success replaces the text rather than appending to it.
  write_text_file(folder / "transcript.txt", "an earlier transcript");
  rig.backend.push_reply(ModelEndpoint::transcription, ModelReply::transcript("  Hello, wörld.\n"));

  EXPECT_EQ(transcribe(), "ok:   Hello, wörld.\n");
  EXPECT_EQ(read_text_file(folder / "transcript.txt"), "  Hello, wörld.\n");
  EXPECT_EQ(read_text_file(folder / "recording.wav"), wav);

  const auto uploads = rig.backend.requests_to("POST", "/v1/audio/transcriptions");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].authorization, "Bearer " + pair.access_token);
  EXPECT_THAT(uploads[0].content_type, StartsWith("multipart/form-data; boundary="));
  ASSERT_EQ(uploads[0].files.size(), 1u);
  EXPECT_EQ(uploads[0].files[0].name, "file");
  EXPECT_EQ(uploads[0].files[0].filename, "recording.wav");
  EXPECT_EQ(uploads[0].files[0].content_type, "audio/wav");
  EXPECT_EQ(uploads[0].files[0].content, wav);

  // An empty text is a valid answer: it overwrites the stored transcript with an empty file
  // instead of being refused.
  rig.backend.push_reply(ModelEndpoint::transcription, ModelReply::transcript(""));
  EXPECT_EQ(transcribe(), "ok: ");
  EXPECT_EQ(read_text_file(folder / "transcript.txt"), "");
}

TEST_F(MeetingModels, AFailedTranscriptionLeavesTheEarlierTranscript) {
  write_text_file(folder / "transcript.txt", "kept");
  // The folder and the file are checked before the sign-in.
  EXPECT_EQ(transcribe(), "error: this meeting has no merged recording.wav");
  EXPECT_EQ(transcribe("bad.id"), "error: invalid meeting id");
  // Well formed but without a folder, unlike "bad.id", which is refused for its form.
  EXPECT_EQ(transcribe("20240301-100001"), "error: no such meeting: 20240301-100001");
  write_text_file(folder / "recording.wav", testing::tiny_wav());
  EXPECT_EQ(transcribe(), "error: Not signed in — sign in from Settings.");
  EXPECT_EQ(rig.backend.count("POST", "/v1/audio/transcriptions"), 0u);

  rig.sign_in();
  // A text that isn't a string counts as missing, as does a body that isn't an object; a body that
  // isn't JSON at all fails earlier, in decoding. Error replies show their own message, with the
  // status put in front for the 500 but not for the 413.
  const std::vector<std::pair<ModelReply, std::string>> replies = {
      {ModelReply::raw(200, R"({"text": 5})"), "error: ASR response has no 'text' field"},
      {ModelReply::raw(200, R"({"text": {}})"), "error: ASR response has no 'text' field"},
      {ModelReply::raw(200, R"({"words": "x"})"), "error: ASR response has no 'text' field"},
      {ModelReply::raw(200, R"(["text"])"), "error: ASR response has no 'text' field"},
      {ModelReply::raw(200, "<html>", "text/html"), "error: error decoding response body"},
      {ModelReply::raw(500, R"({"error": {"message": "asr down"}})"),
       "error: Backend error (500 Internal Server Error): asr down"},
      {ModelReply::raw(413, R"({"error": "recording too large"})"), "error: recording too large"},
  };
  for (const auto& [reply, expected] : replies) {
    rig.backend.push_reply(ModelEndpoint::transcription, reply);
    EXPECT_EQ(transcribe(), expected);
  }
  EXPECT_EQ(read_text_file(folder / "transcript.txt"), "kept");
}

TEST_F(MeetingModels, ARecordingThatIsNotARegularFileIsRefusedAndNothingIsUploaded) {
  rig.sign_in();
  const fs::path recording = folder / "recording.wav";
  const fs::path secret = home.outside() / "secret.txt";
  write_text_file(secret, "not a recording");
  const std::string not_a_file = "error: " + std::string(kRecordingNotAFile);
  // A link to nothing is reported as not a file rather than missing, so the check looks at the
  // entry itself and not at a link's target. The FIFO has to be refused before an ordinary open
  // for reading, which would block until a writer came.
  const struct {
    std::string name;
    std::function<void()> make;
    std::string outcome;
  } cases[] = {
      {"missing", [] {}, "error: this meeting has no merged recording.wav"},
      {"a link to another file", [&] { fs::create_symlink(secret, recording); }, not_a_file},
      {"a link to nothing", [&] { fs::create_symlink(home.outside() / "gone.wav", recording); }, not_a_file},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(recording.c_str(), 0600), 0); }, not_a_file},
      {"a folder", [&] { fs::create_directory(recording); }, not_a_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    // Queued although it must stay unused: if an upload did go out, it would succeed and the
    // outcome would read "ok: heard".
    rig.backend.push_reply(ModelEndpoint::transcription, ModelReply::transcript("heard"));
    EXPECT_EQ(transcribe(), c.outcome);
    EXPECT_EQ(rig.backend.count("POST", "/v1/audio/transcriptions"), 0u);
    EXPECT_FALSE(fs::exists(folder / "transcript.txt"));
    // Removes a link itself, not its target, and clears the path for the next case.
    fs::remove_all(recording);
  }
}

TEST_F(MeetingModels, ALargeRecordingIsStreamedAndReadAgainFromTheStartAfterARefresh) {
  rig.sign_in();
  // Larger than what the fake backend keeps of an upload: it records the first bytes and the size.
  std::string wav = testing::tiny_wav();
  // The period 253 shares no factor with a power-of-two buffer size, so a block repeated or
  // skipped in the compared part would show up as shifted bytes.
  for (std::size_t i = 0; wav.size() < 3 * testing::kRecordedFileLimit; ++i)
    wav += static_cast<char>(i % 253);
  write_text_file(folder / "recording.wav", wav);
  rig.backend.inject(Fault::unauthorized("/v1/audio/transcriptions"));
  rig.backend.push_reply(ModelEndpoint::transcription, ModelReply::transcript("all of it"));

  EXPECT_EQ(transcribe(), "ok: all of it");
  const auto uploads = rig.backend.requests_to("POST", "/v1/audio/transcriptions");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_NE(uploads[0].authorization, uploads[1].authorization);  // the second with the refreshed token
  for (const auto& upload : uploads) {
    ASSERT_EQ(upload.files.size(), 1u);
    EXPECT_EQ(upload.files[0].filename, "recording.wav");
    // The size is checked for both uploads: a second attempt that went on from where the first had
    // stopped reading would send fewer bytes.
    EXPECT_EQ(upload.files[0].size, wav.size());
    EXPECT_EQ(upload.files[0].content, wav.substr(0, testing::kRecordedFileLimit));
  }
}

TEST(MinutesRequest, TheTranscriptIsCutToItsFirstFourHundredThousandCharacters) {
  EXPECT_EQ(MINUTES_SYSTEM_PROMPT.size(), 377u);
  EXPECT_EQ(utf8_scalar_count(MINUTES_SYSTEM_PROMPT), 375u);
  // Two bytes in UTF-8, so a limit counted in bytes would keep 200,000 of these instead of
  // 400,000.
  const std::string e = "é";
  auto repeat = [&](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
      text += e;
    return text;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "TRANSCRIPT:\n"},
      {repeat(MAX_TRANSCRIPT_CHARS), "TRANSCRIPT:\n" + repeat(MAX_TRANSCRIPT_CHARS)},
      {repeat(MAX_TRANSCRIPT_CHARS + 1), "TRANSCRIPT:\n" + repeat(MAX_TRANSCRIPT_CHARS)},
  };
  for (const auto& [transcript, content] : cases) {
    const Json messages = minutes_messages(transcript);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], (Json{{"role", "system"}, {"content", MINUTES_SYSTEM_PROMPT}}));
    EXPECT_EQ(messages[1]["role"], "user");
    // Not EXPECT_EQ, which could print some 800,000 bytes of text on a mismatch.
    EXPECT_TRUE(messages[1]["content"] == content) << transcript.size() << " bytes";
  }
}

TEST_F(MeetingModels, MinutesAreStreamedWholeAcrossASplitCharacterAndStored) {
  rig.sign_in();
  write_text_file(folder / "transcript.txt", "We agreed — ship Friday.");
  const std::string body = sse_body({"## Summary\n", "Shipping — Friday ", "😀"});
  // The first cut falls after one of the dash's three bytes, the second after three of the emoji's
  // four, so the pieces aren't valid UTF-8 on their own and the reader has to carry bytes over.
  const std::size_t in_dash = body.find("\xE2\x80\x94") + 1;
  const std::size_t in_emoji = body.find("\xF0\x9F\x98\x80") + 3;
  StreamScript script;
  script.pieces = split_at(body, {in_dash, in_emoji});
  rig.backend.push_chat(ModelReply::streamed(script));

  EXPECT_EQ(minutes(), "ok: ## Summary\nShipping — Friday 😀");
  EXPECT_EQ(read_text_file(folder / "minutes.md"), "## Summary\nShipping — Friday 😀");
  const Json sent = rig.backend.requests_to("POST", "/v1/chat/completions").back().json();
  // The whole body is compared, so a changed or added field fails here.
  EXPECT_EQ(sent, (Json{{"messages", minutes_messages("We agreed — ship Friday.")},
                        {"reasoning_effort", "low"},
                        {"stream", true},
                        {"temperature", 0.3}}));
}

TEST_F(MeetingModels, FailedMinutesLeaveTheEarlierMinutes) {
  write_text_file(folder / "minutes.md", "earlier minutes");
  EXPECT_EQ(minutes(), "error: transcribe this meeting before generating minutes");
  // The lead byte of a two-byte character with nothing after it: a transcript that isn't valid
  // UTF-8 is treated like a missing one.
  write_text_file(folder / "transcript.txt", "\xC3");
  EXPECT_EQ(minutes(), "error: transcribe this meeting before generating minutes");
  EXPECT_EQ(rig.backend.count("POST", "/v1/chat/completions"), 0u);

  write_text_file(folder / "transcript.txt", "words");
  EXPECT_EQ(minutes(), "error: Not signed in — sign in from Settings.");

  rig.sign_in();
  const std::string body = sse_body({"one ", "two ", "three"});
  StreamScript script;
  // The cut falls just past the blank line that ends the first event, so "one " arrives complete
  // before the connection breaks; this partial text must not reach minutes.md.
  script.pieces = split_at(body, {body.find("\n\n") + 2});
  script.reset_after = 1;
  rig.backend.push_chat(ModelReply::streamed(script));
  EXPECT_EQ(minutes(), "error: stream interrupted");
  rig.backend.push_chat(ModelReply::raw(429, R"({"error": {"message": "slow down"}})"));
  EXPECT_EQ(minutes(), "error: slow down");
  EXPECT_EQ(read_text_file(folder / "minutes.md"), "earlier minutes");

  // An answer without a text piece is written as empty minutes.
  script = StreamScript{};
  script.pieces = {"data: {\"choices\":[]}\n\ndata: [DONE]\n\n"};
  rig.backend.push_chat(ModelReply::streamed(script));
  EXPECT_EQ(minutes(), "ok: ");
  EXPECT_EQ(read_text_file(folder / "minutes.md"), "");
}

}  // namespace
}  // namespace kivo
