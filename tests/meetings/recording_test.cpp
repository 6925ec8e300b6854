/*
 * Checks the life of one recording, from start through status to stop, and the toggle that drives
 * it from the app. MeetingsHome points the data folder at a temporary directory and MeetingState
 * holds the running recording, so a test builds the home first and then starts, inspects and stops
 * through the state. A state built without a capture uses the host's own, which refuses to start;
 * one built with RecordingCapture succeeds. UtcClock pins the time zone where ids and titles from
 * a fixed moment are compared.
 */
#include <time.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/startup_services.h"
#include "context/app.h"
#include "meetings/record_toggle.h"
#include "meetings/recording.h"
#include "meetings_fixture.h"
#include "support/fake_shell.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::MeetingsHome;
using ::testing::Pair;
using testing::RecordingCapture;

const std::string kNotImplemented =
    "meeting recording is not implemented on this platform yet (Windows lands with the WASAPI capture "
    "backend)";

// A moment given in UTC, with the local time zone set to UTC for the test.
class UtcClock {
 public:
  UtcClock() {
    // The C library keeps its own copy of the zone, so a changed TZ is sure to count only after
    // tzset. Without the pair, the expected ids and titles would shift with the machine's zone.
    env_.set("TZ", "UTC");
    ::tzset();
  }

  static SystemClock::time_point at(int year, unsigned month, unsigned day, int h, int m, int s, int ms = 0) {
    using namespace std::chrono;
    return sys_days(
               year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(day))) +
           hours(h) + minutes(m) + seconds(s) + milliseconds(ms);
  }

 private:
  // Members end in reverse order: TZ is restored first, then read again.
  struct Reread {
    ~Reread() { ::tzset(); }
  } reread_;
  // Must stay declared after reread_: with the two swapped, tzset would run while TZ still says
  // UTC, and later tests in the process could keep that zone.
  testing::ScopedEnv env_;
};

TEST(MeetingTitle, NamesThePlatformWithItsFirstCharacterUpperCased) {
  // No platform and exactly "meeting" both give the plain title; the match minds case, so
  // "Meeting" is treated as a platform name. Upper-casing works on the first character, not the
  // first byte, and may lengthen it: "ß" becomes "SS". An empty platform still counts as given and
  // leaves a leading space.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "Meeting 2024-03-05 07:08"},          {"meeting", "Meeting 2024-03-05 07:08"},
      {"Meeting", "Meeting meeting 2024-03-05 07:08"},     {"zoom", "Zoom meeting 2024-03-05 07:08"},
      {"teams app", "Teams app meeting 2024-03-05 07:08"}, {"ßkype", "SSkype meeting 2024-03-05 07:08"},
      {"élan", "Élan meeting 2024-03-05 07:08"},           {"", " meeting 2024-03-05 07:08"},
  };
  for (const auto& [platform, title] : cases) {
    EXPECT_EQ(meeting_title(platform, "2024-03-05 07:08"), title) << platform.value_or("(none)");
  }
}

TEST(Recording, StartingOnThisHostLeavesAnEmptyFolderAndStaysIdle) {
  MeetingsHome home;
  UtcClock clock;
  MeetingState state;
  const auto now = UtcClock::at(2024, 3, 5, 7, 8, 9, 500);
  for (int attempt = 0; attempt < 2; ++attempt) {  // the same second twice: the folder is reused
    auto started = start_meeting_recording(state, false, std::nullopt, now);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message(), kNotImplemented);
  }
  // The half second of 07:08:09.500 is dropped from the id. The folder outlives the failed starts,
  // yet while empty it is not listed as a meeting.
  EXPECT_THAT(home.entries(), ElementsAre("20240305-070809"));
  EXPECT_TRUE(fs::is_empty(home.recordings() / "20240305-070809"));
  EXPECT_EQ(recording_status(state), std::nullopt);
  EXPECT_EQ(stop_meeting_recording(state).error().message(), "no recording in progress");
  EXPECT_TRUE(list_meetings()->empty());
}

TEST(Recording, AStartThatCannotMakeItsFolderFailsWithTheSystemsMessage) {
  MeetingsHome home;
  // A plain file stands where a parent of the new folder is needed, so creating the folder fails
  // with ENOTDIR, 20 on Linux. The capture here would have started, so the error can't come from
  // it.
  testing::write_text_file(home.data(), "a file where the data folder belongs");
  MeetingState state(std::make_shared<RecordingCapture>());
  auto started = start_meeting_recording(state, false, std::nullopt);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(), "Not a directory (os error 20)");
  EXPECT_EQ(recording_status(state), std::nullopt);
}

TEST(Recording, ACapturedRecordingIsReportedStoppedOnceAndSavedWithItsFlags) {
  MeetingsHome home;
  UtcClock clock;
  auto capture = std::make_shared<RecordingCapture>(testing::tiny_wav());
  MeetingState state(capture);
  // One reading of the clock a moment before midnight gives the id, the date and the start.
  const auto now = UtcClock::at(2023, 12, 31, 23, 59, 59, 999);
  // The 999 ms are cut, not rounded: 1704067199 is one second before 2024 begins in UTC, and
  // rounding up would move the id, title and start into the next year.
  auto started = start_meeting_recording(state, true, "zoom", now);
  ASSERT_TRUE(started.ok()) << started.error().chain();
  EXPECT_EQ(OrderedJson(*started).dump(),
            R"({"id":"20231231-235959","title":"Zoom meeting 2023-12-31 23:59","started_epoch":1704067199,)"
            R"("elapsed_secs":0})");
  // The elapsed time still reads 0 although `now` lies far in the past, so it isn't the real
  // clock's distance from `now`.
  EXPECT_EQ(recording_status(state), *started);
  EXPECT_EQ(start_meeting_recording(state, false, std::nullopt).error().message(),
            "a recording is already in progress");

  const auto folder = home.recordings() / "20231231-235959";
  // Put there by hand before the stop, which sets the flags from what the folder holds: recording
  // and minutes are present, the transcript is the one false.
  testing::write_text_file(folder / "minutes.md", "old minutes");
  auto saved = stop_meeting_recording(state);
  ASSERT_TRUE(saved.ok()) << saved.error().chain();
  EXPECT_EQ(*saved, (MeetingMeta{"20231231-235959", "Zoom meeting 2023-12-31 23:59", 1704067199, 0, "zoom",
                                 true, true, false, true}));
  EXPECT_THAT(capture->stopped(), ElementsAre(folder));
  EXPECT_EQ(testing::read_text_file(folder / "meta.json"), meeting_meta_text(*saved));
  EXPECT_EQ(recording_status(state), std::nullopt);
  EXPECT_EQ(stop_meeting_recording(state).error().message(), "no recording in progress");
  EXPECT_THAT(*list_meetings(), ElementsAre(*saved));
}

TEST(Recording, AStopWhoseFolderWentIsReportedAndStillEndsTheRecording) {
  MeetingsHome home;
  MeetingState state(std::make_shared<RecordingCapture>());
  auto started = start_meeting_recording(state, false, std::nullopt);
  ASSERT_TRUE(started.ok());
  // This capture has no wav to leave, so its stop writes nothing and can't bring the folder back;
  // the error comes from saving the meeting. The state is cleared even so, or the next start would
  // be refused.
  fs::remove_all(home.recordings() / started->id);
  EXPECT_EQ(stop_meeting_recording(state).error().message(), "No such file or directory (os error 2)");
  EXPECT_EQ(recording_status(state), std::nullopt);
}

class RecordToggle : public ::testing::Test {
 protected:
  // Stops the runtime while app and shell still exist, since members are destroyed after this
  // body.
  ~RecordToggle() override { runtime.stop(); }

  MeetingsHome home;
  testing::FakeShell shell;
  Runtime runtime{1};
  App app{shell, runtime};
};

TEST_F(RecordToggle, OnThisHostItNotifiesTheFailureAndLeavesOneEmptyFolder) {
  record_toggle(app);  // no meeting state yet: nothing at all
  EXPECT_TRUE(shell.notifications().empty());
  EXPECT_FALSE(fs::exists(home.recordings()));

  register_meeting_state(app);
  record_toggle(app);
  EXPECT_THAT(shell.notifications(), ElementsAre(Pair("kivo — could not start recording", kNotImplemented)));
  const auto entries = home.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(std::regex_match(entries[0], std::regex("[0-9]{8}-[0-9]{6}"))) << entries[0];
  EXPECT_TRUE(fs::is_empty(home.recordings() / entries[0]));
  EXPECT_EQ(recording_status(*app.state<MeetingState>()), std::nullopt);
  EXPECT_TRUE(list_meetings()->empty());
}

TEST_F(RecordToggle, WithACaptureItStartsThenSavesAndNotifiesBoth) {
  app.manage(std::make_shared<MeetingState>(std::make_shared<RecordingCapture>()));
  record_toggle(app);
  // Read between the two toggles, because the second one clears it and the id and title are needed
  // afterwards.
  const auto status = recording_status(*app.state<MeetingState>());
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(
      std::regex_match(status->title, std::regex("Meeting [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}")));
  record_toggle(app);
  EXPECT_THAT(shell.notifications(), ElementsAre(Pair("kivo — recording started", status->title),
                                                 Pair("kivo — recording saved", status->title)));
  EXPECT_EQ(recording_status(*app.state<MeetingState>()), std::nullopt);
  const auto folder = home.recordings() / status->id;
  EXPECT_TRUE(fs::exists(folder / "meta.json"));
  EXPECT_FALSE(fs::exists(folder / "transcript.txt"));  // a recording stopped by hand is not post-processed
}

}  // namespace
}  // namespace kivo
