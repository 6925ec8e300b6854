/*
 * Checks how meetings are stored, listed, read, deleted and revealed, where a meeting is a real
 * folder directly inside the recordings folder and is looked up by that folder's name. Each test
 * sets up a MeetingsHome, puts files, links or odd entries in it as needed, then calls the
 * functions and looks at results, log lines or what is left on disk. Calls for a single meeting
 * check the form of the id first and then the folder; listing goes by meta.json instead and leaves
 * out entries it cannot use.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meetings/meeting_folders.h"
#include "meetings_fixture.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::MeetingsHome;
using testing::read_text_file;
using testing::write_text_file;

// extra goes in just before the closing brace, so it must begin with a comma. Nothing is escaped,
// which lets a test put a second title key or the raw byte FF into the file.
std::string meta_json(const std::string& id, long long started, const std::string& extra = {}) {
  return R"({"id": ")" + id + R"(", "title": "Meeting )" + id + R"(", "started_epoch": )" +
         std::to_string(started) + R"(, "duration_secs": 12)" + extra + "}";
}

std::vector<std::string> ids(const std::vector<MeetingMeta>& meetings) {
  std::vector<std::string> out;
  for (const auto& meeting : meetings)
    out.push_back(meeting.id);
  return out;
}

TEST(MeetingFolders, IdsThatCouldLeaveTheRecordingsFolderAreRefusedBeforeAnythingIsTouched) {
  MeetingsHome home;
  // The length 5 keeps the NUL and the "cd" after it; from the bare literal the string would be
  // "ab", a valid id. A dot is refused even inside a name, as in 20240101-120000.bak.
  const std::vector<std::string> refused = {
      "", ".", "..", "../x", "a/b", "/etc", "a\\b", "a:b", "20240101-120000.bak", std::string("ab\0cd", 5)};
  for (const auto& id : refused) {
    SCOPED_TRACE(id);
    auto dir = meeting_dir(id);
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error().message(), "invalid meeting id");
    EXPECT_EQ(read_meeting(id).error().message(), "invalid meeting id");
    EXPECT_EQ(delete_meeting(id).error().message(), "invalid meeting id");
  }
  // The form of the id is checked before the data folder is created, so a refused id leaves the
  // disk unchanged.
  EXPECT_FALSE(fs::exists(home.data())) << "a refused id created the data folder";

  // A NUL ends a path for the system: "ab\0cd" must never reach the meeting "ab".
  home.make_meeting("ab");
  EXPECT_FALSE(delete_meeting(std::string("ab\0cd", 5)).ok());
  EXPECT_TRUE(fs::is_directory(home.recordings() / "ab"));
}

TEST(MeetingFolders, OnlyARealFolderDirectlyInsideIsAMeeting) {
  MeetingsHome home;
  fs::create_directories(home.outside());
  write_text_file(home.outside() / "transcript.txt", "private");
  // The linked folder has a valid meta.json, so it would be listed if the link were followed; the
  // empty listing below then proves that links are left out.
  write_text_file(home.outside() / "meta.json", meta_json("linked", 1));
  fs::create_directories(home.recordings());
  fs::create_directory_symlink(home.outside(), home.recordings() / "linked");
  write_text_file(home.recordings() / "plain", "a file");
  fs::create_symlink(home.recordings() / "gone", home.recordings() / "dangling");

  // The link, the plain file, the dangling link and the absent folder all give the same message,
  // so a caller cannot tell them apart.
  for (const std::string id : {"linked", "plain", "dangling", "20240101-120000"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(meeting_dir(id).error().message(), "no such meeting: " + id);
    EXPECT_FALSE(read_meeting(id).ok());
    EXPECT_EQ(delete_meeting(id).error().message(), "no such meeting: " + id);
  }
  EXPECT_EQ(read_text_file(home.outside() / "transcript.txt"), "private");
  EXPECT_TRUE(list_meetings()->empty()) << "a linked folder was listed";

  const auto folder = home.make_meeting("20240101-120000");
  EXPECT_EQ(*meeting_dir("20240101-120000"), folder);
}

// In contrast to a refused id, a well-formed one gets as far as creating the recordings folder,
// even when the meeting is missing.
TEST(MeetingFolders, ACheckedIdWithoutFolderStillCreatesTheRecordingsFolder) {
  MeetingsHome home;
  EXPECT_EQ(read_meeting("20240101-120000").error().message(), "no such meeting: 20240101-120000");
  EXPECT_TRUE(fs::is_directory(home.recordings()));
}

TEST(MeetingFolders, TheDataFolderThatCannotBeResolvedIsNamed) {
  MeetingsHome home;
  testing::ScopedEnv env;
  // The data folder comes from XDG_DATA_HOME or, without it, from HOME, so both must go before the
  // lookup can fail.
  env.unset("XDG_DATA_HOME").unset("HOME");
  EXPECT_EQ(meeting_dir("x").error().message(), "cannot resolve app data dir");
  EXPECT_EQ(list_meetings().error().message(), "cannot resolve app data dir");
}

TEST(MeetingFolders, MetaFileIsPrettyJsonInKeyOrderAndReadsBack) {
  MeetingsHome home;
  const auto folder = home.make_meeting("20240102-090000");
  // The values follow the field order of MeetingMeta, the same order as the keys below; the field
  // automatic is written as "auto". The start may be negative, so -5 must survive.
  MeetingMeta meta{
      "20240102-090000", "Zoom meeting 2024-01-02 09:00", -5, 59, "zoom", true, true, false, true};
  ASSERT_TRUE(write_meeting_meta(folder, meta).ok());
  EXPECT_EQ(read_text_file(folder / "meta.json"),
            "{\n"
            "  \"id\": \"20240102-090000\",\n"
            "  \"title\": \"Zoom meeting 2024-01-02 09:00\",\n"
            "  \"started_epoch\": -5,\n"
            "  \"duration_secs\": 59,\n"
            "  \"platform\": \"zoom\",\n"
            "  \"auto\": true,\n"
            "  \"has_recording\": true,\n"
            "  \"has_transcript\": false,\n"
            "  \"has_minutes\": true\n"
            "}");
  // No platform is written as null, not left out, and reads back as no value.
  meta.platform.reset();
  EXPECT_THAT(meeting_meta_text(meta), HasSubstr("\"platform\": null,"));
  EXPECT_EQ(*decode_json_text<MeetingMeta>(meeting_meta_text(meta)), meta);
}

TEST(MeetingFolders, ListingSkipsInvalidRecordsWithOneLogLineEach) {
  MeetingsHome home;
  struct Case {
    const char* name;
    std::string meta;
  };
  // Each record breaks one rule. 9223372036854775808 is 2^63, one more than a signed 64-bit
  // integer holds. meta_json already writes a title, so the extra one makes the key appear twice,
  // and the record is refused instead of one title winning.
  const std::vector<Case> invalid = {
      {"not json", "{oops"},
      {"no id", R"({"title": "t", "started_epoch": 1, "duration_secs": 1})"},
      {"no title", R"({"id": "a", "started_epoch": 1, "duration_secs": 1})"},
      {"no start", R"({"id": "a", "title": "t", "duration_secs": 1})"},
      {"no duration", R"({"id": "a", "title": "t", "started_epoch": 1})"},
      {"key twice", meta_json("a", 1, R"(, "title": "again")")},
      {"negative duration", R"({"id": "a", "title": "t", "started_epoch": 1, "duration_secs": -1})"},
      {"start beyond i64",
       R"({"id": "a", "title": "t", "started_epoch": 9223372036854775808, "duration_secs": 1})"},
      {"string for a flag", meta_json("a", 1, R"(, "auto": "yes")")},
      {"text after the value", meta_json("a", 1) + " x"},
      {"not utf-8", meta_json("a\xff", 1)},
      {"an array", R"(["a", "t", 1, 1])"},
  };
  for (std::size_t i = 0; i < invalid.size(); ++i)
    home.make_meeting("bad" + std::to_string(i), invalid[i].meta);
  home.make_meeting("good", meta_json("good", 7));

  LogCapture log;
  auto listed = list_meetings();
  ASSERT_TRUE(listed.ok()) << listed.error().chain();
  EXPECT_THAT(ids(*listed), ElementsAre("good"));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), invalid.size());
  for (const auto& line : lines)
    EXPECT_THAT(line, ::testing::StartsWith("[meetings] "));
}

TEST(MeetingFolders, ListingRunsFromLatestToEarliestAndKeepsTheFolderOrderForEqualStarts) {
  MeetingsHome home;
  home.make_meeting("m1", meta_json("m1", 5));
  home.make_meeting("m2", meta_json("m2", -3));
  home.make_meeting("m3", meta_json("m3", 10));
  home.make_meeting("m4", meta_json("m4", 5));
  home.make_meeting("m5", meta_json("m5", 5));
  home.make_meeting("no-meta");
  write_text_file(home.recordings() / "stray.txt", "x");

  // directory_iterator has no set order, so the test reads it from the same unchanged folder. The
  // starts 10, 5, 5, 5 and -3 then give m3, the three fives in that order, and m2, which holds
  // only if sorting leaves equal starts in place.
  std::vector<std::string> fives;  // the equal starts, in the order the folder lists them
  for (const auto& entry : fs::directory_iterator(home.recordings())) {
    const auto name = entry.path().filename().string();
    if (name == "m1" || name == "m4" || name == "m5") fives.push_back(name);
  }
  auto listed = list_meetings();
  ASSERT_TRUE(listed.ok());
  EXPECT_THAT(ids(*listed), ElementsAre("m3", fives[0], fives[1], fives[2], "m2"));
}

TEST(MeetingFolders, ListedRecordsTakeTheirFlagsFromTheFolderAndDefaultsForMissingKeys) {
  MeetingsHome home;
  // The stored flags contradict the folder: has_transcript is false though transcript.txt exists,
  // has_minutes is true though there are no minutes. The listing goes by the files and gives true
  // and false. The unknown key extra is ignored, and the missing auto and platform become false
  // and no value.
  const auto folder =
      home.make_meeting("20240103-100000", meta_json("stored-id", 1,
                                                     R"(, "has_transcript": false,)"
                                                     R"( "has_minutes": true, "extra": [1])"));
  write_text_file(folder / "transcript.txt", "words");
  fs::create_directory(folder / "recording.wav");  // any kind of entry counts

  auto listed = list_meetings();
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  const MeetingMeta& meta = listed->front();
  EXPECT_EQ(meta.id, "stored-id");  // the stored id, not the folder's name
  EXPECT_EQ(meta.platform, std::nullopt);
  EXPECT_FALSE(meta.automatic);
  EXPECT_TRUE(meta.has_recording);
  EXPECT_TRUE(meta.has_transcript);
  EXPECT_FALSE(meta.has_minutes);
  EXPECT_EQ(
      OrderedJson(meta).dump(),
      R"({"id":"stored-id","title":"Meeting stored-id","started_epoch":1,"duration_secs":12,)"
      R"("platform":null,"auto":false,"has_recording":true,"has_transcript":true,"has_minutes":false})");
}

TEST(MeetingFolders, ListingOfAMissingOrEmptyFolderIsEmpty) {
  MeetingsHome home;
  auto listed = list_meetings();
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
  EXPECT_TRUE(fs::is_directory(home.recordings()));
}

TEST(MeetingFolders, AMetaFileThatCannotBeReadLeavesOnlyItsMeetingOutWithOneLogLine) {
  MeetingsHome home;
  // Each make gets the path where meta.json belongs and puts something there that cannot be read
  // as a file. Opening a FIFO for reading normally waits for a writer, which would hold up the
  // whole listing. Links are followed: one to nothing fails with the system's message, one to a
  // folder is refused like a folder.
  const struct {
    std::string name;
    std::function<void(const fs::path& meta)> make;
    std::string reason;
  } cases[] = {
      {"a folder", [](const fs::path& meta) { fs::create_directory(meta); }, "not a regular file"},
      {"a FIFO", [](const fs::path& meta) { ASSERT_EQ(::mkfifo(meta.c_str(), 0600), 0); },
       "not a regular file"},
      {"a link to nothing",
       [](const fs::path& meta) { fs::create_symlink(meta.parent_path() / "gone", meta); },
       "No such file or directory (os error 2)"},
      {"a link to a folder",
       [](const fs::path& meta) { fs::create_directory_symlink(meta.parent_path(), meta); },
       "not a regular file"},
  };
  home.make_meeting("good", meta_json("good", 7));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto meta = home.make_meeting("bad") / "meta.json";
    c.make(meta);
    LogCapture log;
    // Run aside, so that a listing held up by the FIFO fails here instead of hanging.
    auto listing = std::async(std::launch::async, [] { return list_meetings(); });
    if (listing.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      const int unblock = ::open(meta.c_str(), O_WRONLY | O_NONBLOCK);
      listing.wait();
      if (unblock >= 0) ::close(unblock);
      ADD_FAILURE() << "the listing waited for the FIFO";
    }
    auto listed = listing.get();
    ASSERT_TRUE(listed.ok()) << listed.error().chain();
    EXPECT_THAT(ids(*listed), ElementsAre("good"));
    EXPECT_THAT(log.lines(), ElementsAre("[meetings] " + meta.string() +
                                         " cannot be read and is not listed: " + c.reason + "\n"));
    // Clears the folder so that the next case can place its own meta.json under the same name;
    // remove_all deletes a link, not its target.
    fs::remove_all(meta.parent_path());
  }
}

TEST(MeetingFolders, ReadingGivesEachTextOrNull) {
  MeetingsHome home;
  const auto folder = home.make_meeting("20240104-110000");  // no meta.json: not listed, still readable
  EXPECT_EQ(OrderedJson(*read_meeting("20240104-110000")).dump(), R"({"transcript":null,"minutes":null})");

  write_text_file(folder / "transcript.txt", "héllo");
  write_text_file(folder / "minutes.md", "## Summary\n");
  EXPECT_EQ(*read_meeting("20240104-110000"), (MeetingContent{"héllo", "## Summary\n"}));

  // FF FE is not valid UTF-8, and minutes.md is about to become a folder. Either gives null for
  // that text without failing the whole read, so a caller sees the same as for a missing file.
  write_text_file(folder / "transcript.txt", "\xff\xfe");
  fs::remove(folder / "minutes.md");
  fs::create_directory(folder / "minutes.md");
  EXPECT_EQ(*read_meeting("20240104-110000"), (MeetingContent{}));
  EXPECT_TRUE(list_meetings()->empty());
}

TEST(MeetingFolders, DeletingRemovesTheFolderWithEverythingButNeverFollowsLinks) {
  MeetingsHome home;
  const auto folder = home.make_meeting("20240105-120000", meta_json("20240105-120000", 1));
  write_text_file(folder / "transcript.txt", "t");
  fs::create_directories(home.outside());
  write_text_file(home.outside() / "keep.txt", "kept");
  // The link inside the folder must be removed as a link: keep.txt lies behind it and has to
  // survive.
  fs::create_directory_symlink(home.outside(), folder / "link");

  ASSERT_TRUE(delete_meeting("20240105-120000").ok());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(read_text_file(home.outside() / "keep.txt"), "kept");
  EXPECT_EQ(delete_meeting("20240105-120000").error().message(), "no such meeting: 20240105-120000");
}

TEST(MeetingFolders, RevealingAsksTheOpenerForTheMeetingFolder) {
  MeetingsHome home;
  testing::FakeShell shell;
  const auto folder = home.make_meeting("20240106-130000");
  ASSERT_TRUE(reveal_meeting(shell, "20240106-130000").ok());
  EXPECT_EQ(reveal_meeting(shell, "..").error().message(), "invalid meeting id");
  // The opener's own error text is passed on. The recorded list has two paths for three calls: the
  // refused id did not get to the shell, while the failed attempt did.
  shell.fail_reveal("no file manager");
  EXPECT_EQ(reveal_meeting(shell, "20240106-130000").error().message(), "no file manager");
  EXPECT_THAT(shell.revealed_paths(), ElementsAre(folder.string(), folder.string()));
}

}  // namespace
}  // namespace kivo
