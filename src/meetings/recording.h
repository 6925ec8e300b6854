// Recording control: the one active recording (`MeetingState`), starting and stopping it, its status, and
// the desktop notifications that tell the user about it.
//
// No audio is captured on this host: starting creates the meeting folder, then the capture refuses with
// `kRecordingNotImplemented`, so the state stays idle. The capture sits behind `AudioCapture` so that
// stopping, the status and the meeting watcher work the same once a capture exists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "context/app.h"
#include "meetings/meeting_folders.h"
#include "util/error.h"
#include "util/json.h"
#include "util/time.h"

namespace kivo {

inline constexpr std::string_view kRecordingNotImplemented =
    "meeting recording is not implemented on this platform yet (Windows lands with the WASAPI capture "
    "backend)";
inline constexpr std::string_view kRecordingInProgress = "a recording is already in progress";
inline constexpr std::string_view kNoRecordingInProgress = "no recording in progress";

// The notification titles.
inline constexpr std::string_view kRecordingStartedTitle = "kivo — recording started";
inline constexpr std::string_view kRecordingSavedTitle = "kivo — recording saved";
inline constexpr std::string_view kStartFailedTitle = "kivo — could not start recording";
inline constexpr std::string_view kStopFailedTitle = "kivo — could not stop recording";

// What records a meeting's audio into its folder.
class AudioCapture {
 public:
  virtual ~AudioCapture() = default;
  // Begins capturing into `folder`, which exists. A failure leaves no recording active.
  virtual Status start(const std::filesystem::path& folder) = 0;
  // Ends the capture begun in `folder`, leaving "recording.wav" there when it recorded anything.
  virtual void stop(const std::filesystem::path& folder) = 0;
};

// This host's capture: every start fails with `kRecordingNotImplemented`.
std::shared_ptr<AudioCapture> host_audio_capture();

// The recording in progress.
struct ActiveRecording {
  std::string id;  // also the name of its folder
  std::string title;
  std::filesystem::path folder;
  std::optional<std::string> platform;
  bool automatic = false;
  Clock::time_point started;       // durations are measured from here
  std::int64_t started_epoch = 0;  // seconds since the Unix epoch
};

// What the commands report of the active recording; keys id, title, started_epoch, elapsed_secs.
struct RecordingStatus {
  std::string id;
  std::string title;
  std::int64_t started_epoch = 0;
  std::uint64_t elapsed_secs = 0;
  bool operator==(const RecordingStatus&) const = default;
};
void to_json(OrderedJson& out, const RecordingStatus& status);

// The managed state of the meetings: at most one active recording, under a mutex. Start holds the mutex
// for its whole run; stop only to take the recording out; the status only to copy it.
struct MeetingState {
  explicit MeetingState(std::shared_ptr<AudioCapture> audio = host_audio_capture())
      : capture(std::move(audio)) {}

  std::mutex mutex;
  std::optional<ActiveRecording> active;  // none: idle
  const std::shared_ptr<AudioCapture> capture;
};

// The title of a meeting started at local date `date` ("%Y-%m-%d %H:%M"): "Meeting {date}" without a
// platform name or with the name "meeting", else the name with its first character upper-cased (the full
// mapping), then " meeting ", then the date.
std::string meeting_title(const std::optional<std::string>& platform, std::string_view date);

// Starts a recording: a new meeting folder named by the local time of the start ("%Y%m%d-%H%M%S"; an
// existing folder of that name is reused), then the capture. Fails with "a recording is already in
// progress", the messages of `recordings_dir`, the operating system's message, or the capture's failure
// (the folder then stays, empty). Any thread.
Result<RecordingStatus> start_meeting_recording(MeetingState& state, bool automatic,
                                                std::optional<std::string> platform,
                                                SystemClock::time_point now = SystemClock::now());

// Stops the active recording (the state is idle from the first step on, whatever follows) and writes its
// "meta.json": the record written, "no recording in progress", or the operating system's message. Any
// thread.
Result<MeetingMeta> stop_meeting_recording(MeetingState& state);

// The active recording's status, or none when idle.
std::optional<RecordingStatus> recording_status(MeetingState& state);

// Shows a desktop notification; whether it could be shown is ignored.
void show_notification(const App& app, std::string_view title, std::string_view body);

}  // namespace kivo
