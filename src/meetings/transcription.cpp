#include "meetings/transcription.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "backend/records.h"
#include "backend/requests.h"
#include "meetings/meeting_folders.h"
#include "platform/atomic_file.h"
#include "platform/posix_fs.h"
#include "runtime/blocking.h"

namespace kivo {
namespace fs = std::filesystem;

namespace {

// The recording as the upload reads it: straight from the open file, one piece at a time.
class RecordingSource final : public BodySource {
 public:
  RecordingSource(platform::File file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length) const override {
    return file_.read_at(offset, buffer, length);
  }

 private:
  platform::File file_;
  std::uint64_t size_;  // when it was opened
};

struct Recording {
  fs::path folder;
  std::shared_ptr<const BodySource> file;
};

// The meeting's folder and its recording, opened. Only a regular file is uploaded: a link could lead to any
// file of the user's, and a FIFO or a device has no content of its own to send.
Result<Recording> open_recording(const std::string& id) {
  KIVO_TRY(fs::path folder, meeting_dir(id));
  const fs::path path = folder / kRecordingFile;
  std::error_code ec;
  const fs::file_status kind = fs::symlink_status(path, ec);
  if (ec || !fs::exists(kind)) return Error(std::string(kNoMergedRecording));
  if (!fs::is_regular_file(kind)) return Error(std::string(kRecordingNotAFile));
  // Opened without following a link and checked again, should the entry have been replaced meanwhile.
  KIVO_TRY(auto file, platform::File::open_regular(path));
  if (!file) return Error(std::string(kRecordingNotAFile));
  KIVO_TRY(const platform::FileStatus status, file->status());
  return Recording{std::move(folder), std::make_shared<const RecordingSource>(std::move(*file), status.size)};
}

}  // namespace

std::vector<MultipartPart> recording_form_part(std::shared_ptr<const BodySource> recording) {
  return {MultipartPart{"file", std::string(kRecordingFile), "audio/wav", {}, std::move(recording)}};
}

Task<Result<std::string>> transcribe_meeting(const App& app, std::string id) {
  // Callables are named: g++ 12 destroys a lambda temporary passed straight into a coroutine twice.
  const auto open = [id] { return open_recording(id); };
  KIVO_CO_TRY(auto loaded, co_await run_blocking(open));
  FormBuilder form = [recording = loaded.file] { return recording_form_part(recording); };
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
