#include "meetings/transcription.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "backend/records.h"
#include "backend/requests.h"
#include "meetings/meeting_folders.h"
#include "platform/atomic_file.h"
#include "runtime/blocking.h"

namespace kivo {
namespace fs = std::filesystem;

namespace {

struct Recording {
  fs::path folder;
  std::string bytes;
};

// The meeting's folder and the bytes of its recording.
Result<Recording> load_recording(const std::string& id) {
  KIVO_TRY(fs::path folder, meeting_dir(id));
  std::error_code ec;
  (void)fs::status(folder / kRecordingFile, ec);
  if (ec) return Error(std::string(kNoMergedRecording));
  KIVO_TRY(std::string bytes, read_whole_file(folder / kRecordingFile));
  return Recording{std::move(folder), std::move(bytes)};
}

}  // namespace

std::vector<MultipartPart> recording_form_part(const std::string& recording) {
  return {MultipartPart{"file", std::string(kRecordingFile), "audio/wav", recording}};
}

Task<Result<std::string>> transcribe_meeting(const App& app, std::string id) {
  // Callables are named: g++ 12 destroys a lambda temporary passed straight into a coroutine twice.
  const auto load = [id] { return load_recording(id); };
  KIVO_CO_TRY(auto loaded, co_await run_blocking(load));
  const auto recording = std::make_shared<const std::string>(std::move(loaded.bytes));
  FormBuilder form = [recording] { return recording_form_part(*recording); };
  KIVO_CO_TRY(auto response,
              co_await authorized_multipart_request(app, std::string(kTranscriptionPath), std::move(form)));
  KIVO_CO_TRY(const Json reply, co_await read_record<Json>(response));
  const auto text = reply.is_object() ? reply.find("text") : reply.end();
  if (text == reply.end() || !text->is_string()) co_return Error(std::string(kNoTextField));
  std::string transcript = text->get<std::string>();
  const auto store = [path = loaded.folder / kTranscriptFile, transcript] {
    return write_file_atomic(path, transcript);
  };
  KIVO_CO_TRY_STATUS(co_await run_blocking(store));
  co_return transcript;
}

}  // namespace kivo
