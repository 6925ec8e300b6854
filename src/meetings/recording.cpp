/*
 * Keeps at most one recording active and turns it into a metadata record when it ends. Starting
 * creates the folder, starts the capture and only then fills state.active; stopping empties
 * state.active first, then ends the capture and writes the metadata. The mutex in MeetingState
 * guards state.active, and the status is computed afresh from it on each request.
 */
#include "meetings/recording.h"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "util/utf8.h"

namespace kivo {
namespace fs = std::filesystem;

namespace {

// Since start always fails, no recording becomes active through this capture, which leaves stop
// with nothing to end.
class NoAudioCapture final : public AudioCapture {
 public:
  Status start(const fs::path& /*folder*/) override { return Error(std::string(kRecordingNotImplemented)); }
  void stop(const fs::path& /*folder*/) override {}
};

// Fractions are dropped, so 59.9 seconds count as 59. A negative difference becomes 0, since the
// cast to unsigned would turn it into a huge number.
std::uint64_t whole_seconds_since(Clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
  return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

// Reads the recording without locking, so callers passing state.active must hold the state's
// mutex.
RecordingStatus status_of(const ActiveRecording& recording) {
  return RecordingStatus{recording.id, recording.title, recording.started_epoch,
                         whole_seconds_since(recording.started)};
}

}  // namespace

std::shared_ptr<AudioCapture> host_audio_capture() {
  return std::make_shared<NoAudioCapture>();
}

void to_json(OrderedJson& out, const RecordingStatus& status) {
  out = OrderedJson::object();
  out["id"] = status.id;
  out["title"] = status.title;
  out["started_epoch"] = status.started_epoch;
  out["elapsed_secs"] = status.elapsed_secs;
}

std::string meeting_title(const std::optional<std::string>& platform, std::string_view date) {
  if (!platform || *platform == "meeting") return fmt::format("Meeting {}", date);
  return fmt::format("{} meeting {}", unicode_upper_first(*platform), date);
}

Result<RecordingStatus> start_meeting_recording(MeetingState& state, bool automatic,
                                                std::optional<std::string> platform,
                                                SystemClock::time_point now) {
  // Held until the return, so two starts at the same moment cannot both find the state idle.
  std::lock_guard lock(state.mutex);
  if (state.active) return Error(std::string(kRecordingInProgress));

  // The id, the date in the title and the start time all come from the one reading `now`.
  const std::string id = format_local_time("%Y%m%d-%H%M%S", now);
  const std::string title = meeting_title(platform, format_local_time("%Y-%m-%d %H:%M", now));
  KIVO_TRY(const fs::path root, recordings_dir());
  const fs::path folder = root / id;
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The error code is tested rather than the return value, which is also false when the folder
  // already exists.
  if (ec) return Error(os_error_text(ec.value()));

  // Comes before state.active is set, so a capture that refuses leaves the state idle.
  KIVO_TRY_STATUS(state.capture->start(folder));
  // The start for durations is read from Clock once the capture is running, so the time spent
  // starting it is not counted. The epoch seconds come from `now`, in agreement with the id and
  // the title.
  state.active =
      ActiveRecording{id,
                      title,
                      folder,
                      std::move(platform),
                      automatic,
                      Clock::now(),
                      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()};
  return status_of(*state.active);
}

Result<MeetingMeta> stop_meeting_recording(MeetingState& state) {
  std::optional<ActiveRecording> recording;
  {
    std::lock_guard lock(state.mutex);
    // Taking the recording out under the lock means that of two simultaneous stops one gets it and
    // the other reports that none is in progress.
    recording.swap(state.active);
  }
  if (!recording) return Error(std::string(kNoRecordingInProgress));

  // This call is what leaves recording.wav in the folder, so it has to come before
  // meeting_file_flags.
  state.capture->stop(recording->folder);
  MeetingMeta meta;
  meta.id = recording->id;
  meta.title = recording->title;
  meta.started_epoch = recording->started_epoch;
  meta.duration_secs = whole_seconds_since(recording->started);
  meta.platform = recording->platform;
  meta.automatic = recording->automatic;
  meeting_file_flags(meta, recording->folder);
  KIVO_TRY_STATUS(write_meeting_meta(recording->folder, meta));
  return meta;
}

std::optional<RecordingStatus> recording_status(MeetingState& state) {
  // Waits for a start that is still running, as that holds the same mutex throughout.
  std::lock_guard lock(state.mutex);
  if (!state.active) return std::nullopt;
  return status_of(*state.active);
}

void show_notification(const App& app, std::string_view title, std::string_view body) {
  (void)app.shell().notify(title, body);
}

}  // namespace kivo
