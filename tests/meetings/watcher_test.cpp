/*
 * Tests the automatic recorder at two levels. The first calls the decision function directly with
 * made-up times, carrying one WatcherTimers from poll to poll. The second spawns the real task on
 * a runtime, with a detector whose answer the test changes and a capture that notes its times;
 * both are shared with the watcher's threads, hence the mutex and the atomics. There the tests
 * take notifications and detector calls as signs of progress, and a stop by the watcher leads on
 * to transcript and minutes.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/http_client.h"
#include "meetings/recording.h"
#include "meetings/watcher.h"
#include "meetings_fixture.h"
#include "support/async.h"
#include "support/backend_rig.h"
#include "support/blocking_pool_idle.h"
#include "support/eventually.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::eventually;
using testing::ModelEndpoint;
using testing::ModelReply;
using ::testing::Pair;
using testing::read_text_file;

// --- one poll's decision ---------------------------------------------------------------------------------

struct Poll {
  double at;  // seconds after the first poll
  bool detected;
  // Given by the scenario, not derived from earlier decisions: after a start the next row may
  // still say none.
  ActiveKind active;
  WatcherAction expected;
};

struct Scenario {
  const char* name;
  MeetingsConfig settings;
  std::vector<Poll> polls;
};

MeetingsConfig debounces(std::uint64_t start, std::uint64_t stop) {
  MeetingsConfig config;
  config.auto_record = true;
  config.start_debounce_secs = start;
  config.stop_debounce_secs = stop;
  return config;
}

constexpr auto none = ActiveKind::none;
constexpr auto by_hand = ActiveKind::by_hand;
constexpr auto automatic = ActiveKind::automatic;
constexpr auto nothing = WatcherAction::nothing;
constexpr auto start = WatcherAction::start;
constexpr auto stop = WatcherAction::stop;

TEST(WatcherDecision, DebouncesStartsAndStopsOnUnbrokenRunsOfPolls) {
  // A wait runs from the first poll of an unbroken run, and reaching it exactly is enough: with 6,
  // a run begun at 0 starts at 6 but not at 5.999. A start clears the timer, so with 3 the poll at
  // 4 begins a new wait that ends at 7. A recording by hand holds back the start but not the
  // timer, so a detection running since 0 starts at 11. For stops, the detecting poll at 20 drops
  // the absence begun at 0; the new one begins at 40 and ends at 70.
  const std::vector<Scenario> scenarios = {
      {"the third detecting poll starts",
       debounces(6, 30),
       {{0, true, none, nothing}, {3, true, none, nothing}, {6, true, none, start}}},
      {"a fraction of a second short does not count",
       debounces(6, 30),
       {{0, true, none, nothing}, {5.999, true, none, nothing}, {6, true, none, start}}},
      {"zero debounce starts at once", debounces(0, 30), {{0, true, none, start}}},
      {"a poll without a meeting restarts the wait",
       debounces(6, 30),
       {{0, true, none, nothing},
        {3, false, none, nothing},
        {6, true, none, nothing},
        {9, true, none, nothing},
        {12, true, none, start}}},
      {"the wait starts again after a start",
       debounces(3, 30),
       {{0, true, none, nothing}, {3, true, none, start}, {4, true, none, nothing}, {7, true, none, start}}},
      {"detection during a recording by hand keeps the wait running",
       debounces(6, 30),
       {{0, true, by_hand, nothing}, {10, true, by_hand, nothing}, {11, true, none, start}}},
      {"a recording by hand is never stopped",
       debounces(6, 0),
       {{0, false, by_hand, nothing}, {100, false, by_hand, nothing}, {10000, false, by_hand, nothing}}},
      {"an automatic recording stops after the stop wait",
       debounces(6, 30),
       {{0, false, automatic, nothing}, {29.9, false, automatic, nothing}, {30, false, automatic, stop}}},
      {"a detecting poll restarts the stop wait",
       debounces(6, 30),
       {{0, false, automatic, nothing},
        {20, true, automatic, nothing},
        {40, false, automatic, nothing},
        {69, false, automatic, nothing},
        {70, false, automatic, stop}}},
      {"zero stop debounce stops at the first poll without a meeting",
       debounces(6, 0),
       {{0, true, automatic, nothing}, {3, false, automatic, stop}}},
      {"a meeting while recording automatically neither starts nor stops",
       debounces(0, 0),
       {{0, true, automatic, nothing}, {50, true, automatic, nothing}}},
  };
  // The zero time point serves as an ordinary moment, so a timer set at it must not be taken for
  // an unset one.
  const Clock::time_point base{};
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    WatcherTimers timers;
    for (const Poll& poll : scenario.polls) {
      const auto now =
          base + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(poll.at));
      // The last argument is the length of one configured second, a real second here.
      EXPECT_EQ(watcher_decide(timers, scenario.settings, poll.detected, poll.active, now, 1s), poll.expected)
          << "at " << poll.at;
    }
  }
}

TEST(WatcherDecision, TheTimersFollowWhatWasDetected) {
  const MeetingsConfig settings = debounces(6, 30);
  const Clock::time_point t0{};
  WatcherTimers timers;
  (void)watcher_decide(timers, settings, true, by_hand, t0, 1s);
  // The first timer holds the start of the detection, the second the start of the absence.
  EXPECT_EQ(timers, (WatcherTimers{t0, std::nullopt}));
  (void)watcher_decide(timers, settings, false, by_hand, t0 + 1s, 1s);
  EXPECT_EQ(timers, (WatcherTimers{}));  // no absence timer without an automatic recording
  (void)watcher_decide(timers, settings, false, automatic, t0 + 2s, 1s);
  (void)watcher_decide(timers, settings, false, automatic, t0 + 3s, 1s);
  // Still t0 + 2s after the poll at t0 + 3s: later polls of the same run leave the timer alone, or
  // steady polling would keep pushing the stop away.
  EXPECT_EQ(timers, (WatcherTimers{std::nullopt, t0 + 2s}));
}

// --- the task
// -----------------------------------------------------------------------------------------------

// A detector whose answer the test sets; it notes when it was asked.
class ScriptedDetector final : public MeetingDetector {
 public:
  std::optional<std::string> detect() override {
    std::lock_guard lock(mutex_);
    // The time and the answer are stored under the same lock that covers the return, so what
    // first_answer reports matches what the watcher was told.
    asked_.push_back({Clock::now(), meeting_});
    return meeting_;
  }
  void set(std::optional<std::string> meeting) {
    std::lock_guard lock(mutex_);
    meeting_ = std::move(meeting);
  }
  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return asked_.size();
  }
  // When the first call answered `meeting` (or none).
  std::optional<Clock::time_point> first_answer(const std::optional<std::string>& meeting) const {
    std::lock_guard lock(mutex_);
    for (const auto& [at, answer] : asked_) {
      if (answer == meeting) return at;
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> meeting_;
  std::vector<std::pair<Clock::time_point, std::optional<std::string>>> asked_;
};

// A capture that notes when it started and stopped.
class TimedCapture final : public AudioCapture {
 public:
  Status start(const fs::path& folder) override {
    started_ = Clock::now();
    return inner_.start(folder);
  }
  void stop(const fs::path& folder) override {
    stopped_ = Clock::now();
    inner_.stop(folder);
  }
  std::atomic<Clock::time_point> started_{};
  std::atomic<Clock::time_point> stopped_{};

 private:
  testing::RecordingCapture inner_{testing::tiny_wav()};
};

constexpr auto kSecond = 20ms;  // one second of the settings

class Watcher : public ::testing::Test {
 protected:
  Watcher() {
    // This is the same object the watcher finds through the app, so a test can inspect, start or
    // stop the recording behind the watcher's back.
    state = rig.app.manage(std::make_shared<MeetingState>(capture));
    rig.sign_in();
  }
  ~Watcher() override {
    // The order matters: stop the runtime first, then wait for work already handed out, while home
    // and rig still exist. The wait for transfers is bounded at 1000 × 5 ms, about 5 seconds.
    rig.runtime.stop();
    // A detection or a file write may still be on the blocking pool; it posts to the runtime when it ends.
    testing::wait_for_blocking_pool_idle();
    for (int i = 0; i < 1000 && http_transfers_running() > 0; ++i)
      std::this_thread::sleep_for(5ms);
  }

  void configure(bool auto_record, std::uint64_t poll, std::uint64_t start_wait, std::uint64_t stop_wait) {
    AppConfig config = rig.settings->get();
    config.meetings = MeetingsConfig{auto_record, poll, start_wait, stop_wait};
    rig.settings->replace(config);
  }
  void run_watcher() {
    rig.app.spawn(meeting_watcher(rig.app, detector, WatcherTiming{kSecond}), "meetings");
  }

  bool notified(std::size_t count) {
    return eventually([&] { return rig.shell.notifications().size() >= count; });
  }

  testing::MeetingsHome home;
  testing::BackendRig rig;
  std::shared_ptr<TimedCapture> capture = std::make_shared<TimedCapture>();
  std::shared_ptr<ScriptedDetector> detector = std::make_shared<ScriptedDetector>();
  std::shared_ptr<MeetingState> state;
};

TEST_F(Watcher, WithAutoRecordOffTheDetectorIsNeverAsked) {
  configure(false, 0, 0, 0);
  detector->set("zoom");
  run_watcher();
  // Nothing can signal that a call did not happen, so a fixed time of 8 × 20 ms = 160 ms has to
  // pass.
  std::this_thread::sleep_for(kSecond * 8);
  EXPECT_EQ(detector->calls(), 0u);
  EXPECT_EQ(recording_status(*state), std::nullopt);

  configure(true, 0, 0, 0);  // taken up by the next poll
  EXPECT_TRUE(notified(1));
  EXPECT_GT(detector->calls(), 0u);
}

TEST_F(Watcher, AMeetingIsRecordedAfterTheStartWaitSavedAfterTheStopWaitAndPostProcessed) {
  // Scaled by kSecond: a poll interval of 20 ms, a start wait of 60 ms and a stop wait of 40 ms.
  configure(true, 1, 3, 2);
  rig.backend.push_reply(ModelEndpoint::transcription, ModelReply::transcript("We ship on Friday."));
  testing::StreamScript minutes;
  minutes.pieces = {testing::sse_body({"## Summary\n", "Ship Friday."})};
  rig.backend.push_chat(ModelReply::streamed(minutes));
  // The post-processing may not begin before the saved notice is shown.
  std::atomic<std::size_t> uploads_before_saved{99};
  rig.shell.set_notification_observer([&](const std::string& title, const std::string&) {
    if (title == "kivo — recording saved")
      uploads_before_saved = rig.backend.count("POST", "/v1/audio/transcriptions");
  });
  // Set before the watcher runs, so that the detector's first answer of none comes after the
  // meeting and can mark the beginning of the stop wait.
  detector->set("zoom");
  run_watcher();

  ASSERT_TRUE(notified(1));
  const auto status = recording_status(*state);
  ASSERT_TRUE(status.has_value());
  EXPECT_THAT(status->title, ::testing::StartsWith("Zoom meeting "));
  // A lower bound, since a busy machine can delay a poll but must not shorten the wait.
  EXPECT_GE(capture->started_.load() - *detector->first_answer("zoom"), kSecond * 3);

  detector->set(std::nullopt);
  ASSERT_TRUE(notified(2));
  EXPECT_GE(capture->stopped_.load() - *detector->first_answer(std::nullopt), kSecond * 2);
  EXPECT_THAT(rig.shell.notifications(),
              ElementsAre(Pair("kivo — recording started", "zoom meeting detected"),
                          Pair("kivo — recording saved", status->title)));
  EXPECT_EQ(recording_status(*state), std::nullopt);

  const auto folder = home.recordings() / status->id;
  // Minutes come after the transcript they are made from, so this one wait covers both files.
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "minutes.md"); }));
  EXPECT_EQ(uploads_before_saved.load(), 0u);
  EXPECT_EQ(read_text_file(folder / "transcript.txt"), "We ship on Friday.");
  EXPECT_EQ(read_text_file(folder / "minutes.md"), "## Summary\nShip Friday.");
  const auto meta = decode_json_text<MeetingMeta>(read_text_file(folder / "meta.json"));
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(meta->platform, "zoom");
  EXPECT_TRUE(meta->automatic);
  EXPECT_TRUE(meta->has_recording);
  // The observer refers to a local variable and the watcher is still running, so it is taken out
  // before the test returns.
  rig.shell.set_notification_observer({});
}

TEST_F(Watcher, ARecordingStartedByHandIsNeverStopped) {
  configure(true, 0, 0, 0);
  ASSERT_TRUE(start_meeting_recording(*state, false, std::nullopt).ok());
  run_watcher();
  // Ten polls without a meeting and a stop wait of 0: an automatic recording would have ended at
  // the first.
  ASSERT_TRUE(eventually([&] { return detector->calls() >= 10; }));
  EXPECT_TRUE(recording_status(*state).has_value());
  EXPECT_TRUE(rig.shell.notifications().empty());
}

TEST_F(Watcher, AnAutomaticRecordingStoppedByHandIsNotPostProcessed) {
  // A stop wait of 1000 × 20 ms = 20 s keeps the watcher from ending the recording itself before
  // the test does.
  configure(true, 0, 0, 1000);
  detector->set("teams");
  run_watcher();
  ASSERT_TRUE(notified(1));
  detector->set(std::nullopt);
  // Once a poll has seen no meeting, no poll that still saw one can start a recording after the stop.
  ASSERT_TRUE(eventually([&] { return detector->first_answer(std::nullopt).has_value(); }));
  const auto saved = stop_meeting_recording(*state);
  ASSERT_TRUE(saved.ok());
  EXPECT_TRUE(saved->automatic);
  ASSERT_TRUE(eventually([&] { return detector->calls() >= 10; }));
  // Just the start notice: a stop made through the state shows none, and the watcher stays silent
  // about it too.
  EXPECT_EQ(rig.shell.notifications().size(), 1u);
  EXPECT_EQ(rig.backend.count("POST", "/v1/audio/transcriptions"), 0u);
}

TEST_F(Watcher, AFailedTranscriptionEndsThePostProcessingWithoutMinutes) {
  const auto folder = home.make_meeting("20240301-100000");
  testing::write_text_file(folder / "recording.wav", testing::tiny_wav());
  testing::write_text_file(folder / "transcript.txt", "an older transcript");
  rig.backend.push_reply(ModelEndpoint::transcription, ModelReply::raw(500, R"({"error": "down"})"));
  // Run to its end here, so the absence of a chat request needs no waiting. The older transcript
  // would have been enough to make minutes from, yet the failed upload ends the work.
  testing::run_task(rig.runtime, meeting_postprocess(rig.app, "20240301-100000"));
  EXPECT_EQ(rig.backend.count("POST", "/v1/audio/transcriptions"), 1u);
  EXPECT_EQ(rig.backend.count("POST", "/v1/chat/completions"), 0u);
  EXPECT_FALSE(fs::exists(folder / "minutes.md"));
  EXPECT_EQ(read_text_file(folder / "transcript.txt"), "an older transcript");
}

}  // namespace
}  // namespace kivo
