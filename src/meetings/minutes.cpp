/*
 * Turns a stored transcript into stored minutes. generate_minutes loads the text on the blocking
 * pool, sends what minutes_messages builds from it, and writes the answer only after the stream
 * has ended. Each step ends the task when it fails, so later steps can rely on the earlier
 * results.
 */
#include "meetings/minutes.h"

#include <filesystem>

#include "llm/model_calls.h"
#include "meetings/meeting_folders.h"
#include "platform/atomic_file.h"
#include "runtime/blocking.h"
#include "util/utf8.h"

namespace kivo {
namespace fs = std::filesystem;

namespace {

struct Transcript {
  fs::path folder;
  std::string text;
};

// A transcript that is missing, unreadable or not valid UTF-8 gives the same message, as a new
// transcription replaces it in each case.
Result<Transcript> load_transcript(const std::string& id) {
  KIVO_TRY(fs::path folder, meeting_dir(id));
  auto text = read_whole_file(folder / kTranscriptFile);
  if (!text || !utf8_valid(*text)) return Error(std::string(kTranscribeFirst));
  return Transcript{std::move(folder), std::move(*text)};
}

}  // namespace

Json minutes_messages(std::string_view transcript) {
  std::string content = "TRANSCRIPT:\n";
  // Cutting by characters keeps multi-byte ones whole: 400000 two-byte letters go out uncut,
  // though they take 800000 bytes.
  content += utf8_first_chars(transcript, MAX_TRANSCRIPT_CHARS);
  return Json::array({Json{{"role", "system"}, {"content", MINUTES_SYSTEM_PROMPT}},
                      Json{{"role", "user"}, {"content", std::move(content)}}});
}

Task<Result<std::string>> generate_minutes(const App& app, std::string id) {
  // Callables are named: g++ 12 destroys a lambda temporary passed straight into a coroutine twice.
  const auto load = [id] { return load_transcript(id); };
  KIVO_CO_TRY(auto transcript, co_await run_blocking(load));
  KIVO_CO_TRY(std::string minutes,
              co_await stream_chat_completion(app, minutes_messages(transcript.text), "low"));
  // The callable holds its own copy of the minutes, because the coroutine still returns the text
  // after the write.
  const auto store = [path = transcript.folder / kMinutesFile, minutes] {
    return write_file_atomic(path, minutes);
  };
  KIVO_CO_TRY_STATUS(co_await run_blocking(store));
  co_return minutes;
}

}  // namespace kivo
