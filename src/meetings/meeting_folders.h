// Meeting folders: one folder per meeting directly inside the recordings folder ("recordings" in the
// application data folder), named by the meeting id and holding "meta.json", "recording.wav",
// "transcript.txt" and "minutes.md". The metadata record, the id check, listing, reading, deleting and
// revealing a meeting.
//
// Every operation works on the file system alone; none takes a lock or keeps state between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"
#include "util/error.h"
#include "util/json.h"
#include "util/strict_json.h"

namespace kivo {

inline constexpr std::string_view kRecordingsFolder = "recordings";
inline constexpr std::string_view kMetaFile = "meta.json";
inline constexpr std::string_view kRecordingFile = "recording.wav";
inline constexpr std::string_view kTranscriptFile = "transcript.txt";
inline constexpr std::string_view kMinutesFile = "minutes.md";

inline constexpr std::string_view kInvalidMeetingId = "invalid meeting id";
inline constexpr std::string_view kNoSuchMeeting = "no such meeting: {}";
inline constexpr std::string_view kNoAppDataDir = "cannot resolve app data dir";

// The metadata of one meeting, "meta.json". The three flags are never taken from the file: whoever hands
// a record out sets them from the entries present in the meeting folder.
struct MeetingMeta {
  std::string id;
  std::string title;
  std::int64_t started_epoch = 0;  // seconds since the Unix epoch
  std::uint64_t duration_secs = 0;
  std::optional<std::string> platform;  // the detected meeting application; none when started by hand
  bool automatic = false;               // "auto": the meeting watcher started the recording
  bool has_recording = false;
  bool has_transcript = false;
  bool has_minutes = false;
  bool operator==(const MeetingMeta&) const = default;
};

// The keys in order: id, title, started_epoch, duration_secs, platform, auto, has_recording,
// has_transcript, has_minutes (all nine always written, platform as null when none).
void to_json(OrderedJson& out, const MeetingMeta& meta);
// Strict: id, title, started_epoch (signed 64-bit) and duration_secs (unsigned 64-bit) are required,
// platform and auto are optional, other keys are ignored, a key given twice fails.
Status decode_json(JsonInput& in, MeetingMeta& out);
// The text of "meta.json": two-space indented, no line break after the closing brace.
std::string meeting_meta_text(const MeetingMeta& meta);

// The reply of `meeting_read`: each text, or none when its file is missing or not UTF-8 text.
struct MeetingContent {
  std::optional<std::string> transcript;
  std::optional<std::string> minutes;
  bool operator==(const MeetingContent&) const = default;
};
void to_json(OrderedJson& out, const MeetingContent& content);

// An id names one entry directly inside the recordings folder: not empty, and none of "\", "/", ".",
// ":" or a NUL character.
bool meeting_id_valid(std::string_view id);

// The recordings folder, created with its parents on every call. "cannot resolve app data dir", or the
// operating system's message when it cannot be created.
Result<std::filesystem::path> recordings_dir();

// The folder of meeting `id`: the id is checked before anything on disk is touched ("invalid meeting
// id"); then the recordings folder is resolved (and created); then the entry must be a folder itself, not a
// link or a file ("no such meeting: {id}" otherwise).
Result<std::filesystem::path> meeting_dir(std::string_view id);

// Sets the three flags of `meta` to whether an entry of each name exists in `folder`, whatever its kind.
void meeting_file_flags(MeetingMeta& meta, const std::filesystem::path& folder);

// Writes "meta.json" into `folder` whole, replacing any earlier file; the operating system's message.
Status write_meeting_meta(const std::filesystem::path& folder, const MeetingMeta& meta);

// Every meeting folder (not a link) whose "meta.json" is a valid record, the latest `started_epoch` first (a
// stable sort: equal starts keep the listing's order). A "meta.json" that cannot be read (not a regular
// file, or a read that fails) or is not a valid record (also one whose bytes are not UTF-8) leaves its
// meeting out with one "[meetings]" line; a recordings folder that cannot be listed fails the whole listing
// with the operating system's message.
Result<std::vector<MeetingMeta>> list_meetings();

// The transcript and minutes of meeting `id`; fails only with the messages of `meeting_dir`.
Result<MeetingContent> read_meeting(std::string_view id);

// Removes the folder of meeting `id` with everything in it (links inside are removed, never followed).
Status delete_meeting(std::string_view id);

// Asks the file manager to show the folder of meeting `id` selected in the recordings folder.
Status reveal_meeting(Shell& shell, std::string_view id);

}  // namespace kivo
