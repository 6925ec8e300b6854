/*
 * Turns a meeting id into a folder on disk and does the file work on that folder. Reading,
 * deleting and revealing all pass through meeting_dir, which checks the id before it builds a path
 * and refuses links. Listing walks the recordings folder itself under the same no-link rule,
 * decodes each metadata record and then replaces its presence flags with what is on disk. File
 * system failures are returned as errors, while a single bad record is logged and skipped.
 */
#include "meetings/meeting_folders.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "settings/paths.h"
#include "util/log.h"
#include "util/utf8.h"

namespace kivo {
namespace fs = std::filesystem;

namespace {

Error os_error(const std::error_code& ec) {
  return Error(os_error_text(ec.value()));
}

// The entry itself is tested and not its target, so a dangling link still counts as existing.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A JSON integer in the signed 64-bit range.
Status decode_signed(JsonInput& in, std::int64_t& out) {
  KIVO_TRY(const Json value, in.read_any());
  // The unsigned test must come first: is_number_integer is also true for unsigned values, and
  // converting a large one would wrap to a negative number. 9223372036854775807 is accepted and
  // 9223372036854775808 is refused; a fraction such as 5.5 falls through to the type error.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return in.custom_error(fmt::format("invalid value: integer `{}`, expected i64", number));
    }
    out = static_cast<std::int64_t>(number);
    return {};
  }
  if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
    return {};
  }
  return json_invalid_type(describe_json_value(value), "i64");
}

// The text of a "meta.json". Only a regular file (links followed) is read: a folder, a FIFO or a device
// neither fails the listing nor holds it up.
Result<std::string> read_meta_text(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return os_error(ec);
  if (!fs::is_regular_file(status)) return Error("not a regular file");
  return read_whole_file(path);
}

// A text that is kept only when it is UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes || !utf8_valid(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

void to_json(OrderedJson& out, const MeetingMeta& meta) {
  out = OrderedJson::object();
  out["id"] = meta.id;
  out["title"] = meta.title;
  out["started_epoch"] = meta.started_epoch;
  out["duration_secs"] = meta.duration_secs;
  out["platform"] = meta.platform ? OrderedJson(*meta.platform) : OrderedJson(nullptr);
  out["auto"] = meta.automatic;
  out["has_recording"] = meta.has_recording;
  out["has_transcript"] = meta.has_transcript;
  out["has_minutes"] = meta.has_minutes;
}

Status decode_json(JsonInput& in, MeetingMeta& out) {
  // Built on the first call and reused afterwards. The has_ fields are accepted here, but
  // list_meetings overwrites them through meeting_file_flags, so stale values in a file do not
  // reach its callers.
  static const auto record =
      JsonRecord<MeetingMeta>("MeetingMeta", RecordForm::object)
          .required("id", &MeetingMeta::id)
          .required("title", &MeetingMeta::title)
          .field(
              "started_epoch",
              [](JsonInput& value, MeetingMeta& meta) { return decode_signed(value, meta.started_epoch); },
              true)
          .required("duration_secs", &MeetingMeta::duration_secs)
          .field("platform", &MeetingMeta::platform)
          .field("auto", &MeetingMeta::automatic)
          .field("has_recording", &MeetingMeta::has_recording)
          .field("has_transcript", &MeetingMeta::has_transcript)
          .field("has_minutes", &MeetingMeta::has_minutes);
  return record.read(in, out, MeetingMeta{});
}

// With the replace handler, invalid UTF-8 in a title becomes the replacement character; the
// default handler would throw.
std::string meeting_meta_text(const MeetingMeta& meta) {
  return OrderedJson(meta).dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

void to_json(OrderedJson& out, const MeetingContent& content) {
  out = OrderedJson::object();
  out["transcript"] = content.transcript ? OrderedJson(*content.transcript) : OrderedJson(nullptr);
  out["minutes"] = content.minutes ? OrderedJson(*content.minutes) : OrderedJson(nullptr);
}

bool meeting_id_valid(std::string_view id) {
  // The explicit length 5 keeps the trailing NUL in the set; without it the view would end before
  // the NUL and hold four characters. Refusing every dot also rules out "..".
  return !id.empty() && id.find_first_of(std::string_view("\\/.:\0", 5)) == std::string_view::npos;
}

Result<fs::path> recordings_dir() {
  auto data = app_data_dir();
  if (!data) return Error(std::string(kNoAppDataDir));
  fs::path folder = *data / kRecordingsFolder;
  std::error_code ec;
  // A folder that already exists is not an error here, so repeated calls succeed.
  fs::create_directories(folder, ec);
  if (ec) return os_error(ec);
  return folder;
}

Result<fs::path> meeting_dir(std::string_view id) {
  if (!meeting_id_valid(id)) return Error(std::string(kInvalidMeetingId));
  KIVO_TRY(const fs::path root, recordings_dir());
  // Joining an absolute path would discard root, and ".." would climb out of it; the id check
  // above excludes both, so it must stay ahead of this line.
  fs::path folder = root / id;
  // The folder itself, never a link: what is written into a meeting must stay inside the recordings folder.
  std::error_code ec;
  // The error code is not examined: a missing entry or a status that cannot be read is not a
  // directory either, and ends in the same message.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) {
    return Error(fmt::format(fmt::runtime(kNoSuchMeeting), id));
  }
  return folder;
}

void meeting_file_flags(MeetingMeta& meta, const fs::path& folder) {
  meta.has_recording = entry_exists(folder / kRecordingFile);
  meta.has_transcript = entry_exists(folder / kTranscriptFile);
  meta.has_minutes = entry_exists(folder / kMinutesFile);
}

Status write_meeting_meta(const fs::path& folder, const MeetingMeta& meta) {
  return write_file_atomic(folder / kMetaFile, meeting_meta_text(meta));
}

Result<std::vector<MeetingMeta>> list_meetings() {
  KIVO_TRY(const fs::path root, recordings_dir());
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return os_error(ec);

  std::vector<MeetingMeta> meetings;
  // A failed increment sets ec and makes the iterator equal to the end, so the loop stops as if it
  // had finished. The body uses a separate error code so that ec still holds the iteration's own
  // result afterwards.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path folder = it->path();
    const fs::path meta_path = folder / kMetaFile;
    // Only a folder itself is a meeting, as for `meeting_dir`: a link is never followed out of the folder.
    std::error_code kind;
    // A folder without "meta.json" is passed over silently; only a record that is present but
    // unusable is logged.
    if (!fs::is_directory(fs::symlink_status(folder, kind)) || !entry_exists(meta_path)) continue;
    const auto text = read_meta_text(meta_path);
    if (!text) {
      log_line("meetings", fmt::format("{} cannot be read and is not listed: {}", meta_path.string(),
                                       text.error().message()));
      continue;
    }
    // Both branches give the same Result type, so bad encoding and a bad record share the handling
    // below.
    auto meta = utf8_valid(*text) ? decode_json_text<MeetingMeta>(*text)
                                  : Result<MeetingMeta>(Error("stream did not contain valid UTF-8"));
    if (!meta) {
      log_line("meetings", fmt::format("{} is not a valid meeting record and is not listed: {}",
                                       meta_path.string(), meta.error().message()));
      continue;
    }
    // This must follow the decoding, which may have set the flags from the file.
    meeting_file_flags(*meta, folder);
    meetings.push_back(std::move(*meta));
  }
  // Without this check a listing cut short would be returned as if it were complete.
  if (ec) return os_error(ec);

  // The comparison must stay strict, since sorting needs equal elements to compare false both
  // ways. Starts of 100, 300 and 200 come out as 300, 200, 100.
  std::stable_sort(meetings.begin(), meetings.end(), [](const MeetingMeta& a, const MeetingMeta& b) {
    return a.started_epoch > b.started_epoch;
  });
  return meetings;
}

Result<MeetingContent> read_meeting(std::string_view id) {
  KIVO_TRY(const fs::path folder, meeting_dir(id));
  // The two files are read independently, so a missing transcript does not hide the minutes.
  return MeetingContent{read_text(folder / kTranscriptFile), read_text(folder / kMinutesFile)};
}

Status delete_meeting(std::string_view id) {
  KIVO_TRY(const fs::path folder, meeting_dir(id));
  std::error_code ec;
  // Nothing is rolled back on failure: files removed before the error stay removed. A folder that
  // vanished after the check counts as deleted.
  fs::remove_all(folder, ec);
  if (ec) return os_error(ec);
  return {};
}

Status reveal_meeting(Shell& shell, std::string_view id) {
  // The shell is asked only once the id has resolved to an existing folder.
  KIVO_TRY(const fs::path folder, meeting_dir(id));
  return shell.reveal_path(folder.string());
}

}  // namespace kivo
