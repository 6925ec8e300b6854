/*
 * Polls a meeting detector and turns its answers into automatic starts and stops. Each round of
 * watch copies the settings, sleeps, runs the detector and reads what is recording, then lets
 * watcher_decide choose an action. That function does no I/O and takes the time as an argument;
 * its only memory is the WatcherTimers that watch owns. After an automatic stop, the transcription
 * and the minutes run as a separate task.
 */
#include "meetings/watcher.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include <fmt/format.h>

#include "meetings/minutes.h"
#include "meetings/recording.h"
#include "meetings/transcription.h"
#include "runtime/blocking.h"
#include "settings/config_state.h"

namespace kivo {

namespace {

// The longest sleep of one poll: a larger poll_secs would not fit the clock's range.
constexpr std::uint64_t kMaxPollSecs = 365ULL * 24 * 60 * 60;

// Without a reported name detected_since is never set, so no automatic recording starts with this
// detector.
class NoMeetingDetector final : public MeetingDetector {
 public:
  std::optional<std::string> detect() override { return std::nullopt; }
};

// With a one-second unit, 4.9 seconds give 4 and do not satisfy a wait of 5. A wait of 0 is met at
// once, and a negative difference never counts as waited.
bool waited(Clock::time_point since, Clock::time_point now, Clock::duration second, std::uint64_t secs) {
  const auto whole = (now - since) / second;
  return whole >= 0 && static_cast<std::uint64_t>(whole) >= secs;
}

// A snapshot only: if a recording begins after it was taken, start_meeting_recording refuses the
// automatic start and start_automatic stays silent.
ActiveKind active_kind(MeetingState& state) {
  std::lock_guard lock(state.mutex);
  if (!state.active) return ActiveKind::none;
  return state.active->automatic ? ActiveKind::automatic : ActiveKind::by_hand;
}

// Callables handed to coroutines are named: g++ 12 destroys a lambda temporary passed straight into a
// coroutine twice.
Task<void> start_automatic(const App& app, std::shared_ptr<MeetingState> state, std::string name) {
  const auto start = [state, name] { return start_meeting_recording(*state, /*automatic=*/true, name); };
  auto started = co_await run_blocking(start);
  if (started) show_notification(app, kRecordingStartedTitle, fmt::format("{} meeting detected", name));
}

Task<void> stop_automatic(const App& app, std::shared_ptr<MeetingState> state) {
  const auto stop = [state] { return stop_meeting_recording(*state); };
  auto saved = co_await run_blocking(stop);
  // A failed stop, including one whose metadata could not be written, brings neither a
  // notification nor a transcription.
  if (!saved) co_return;
  show_notification(app, kRecordingSavedTitle, saved->title);
  // Spawned rather than awaited, so polling goes on during the upload and the summary.
  app.spawn(meeting_postprocess(app, saved->id), "meetings");
}

}  // namespace

std::shared_ptr<MeetingDetector> host_meeting_detector() {
  return std::make_shared<NoMeetingDetector>();
}

WatcherAction watcher_decide(WatcherTimers& timers, const MeetingsConfig& settings, bool detected,
                             ActiveKind active, Clock::time_point now, Clock::duration second) {
  // With a debounce of 10 and detecting polls at 0, 5 and 10 seconds, the third one starts the
  // recording; a miss at 5 would begin the count anew. The run is also timed while a recording
  // made by hand is active.
  if (detected) {
    timers.absent_since.reset();
    if (!timers.detected_since) timers.detected_since = now;
  } else {
    timers.detected_since.reset();
    if (active == ActiveKind::automatic && !timers.absent_since) timers.absent_since = now;
  }

  if (active == ActiveKind::none && detected && timers.detected_since &&
      waited(*timers.detected_since, now, second, settings.start_debounce_secs)) {
    // Unset whether or not the start then succeeds, so a failed start is tried again only after
    // another full debounce.
    timers.detected_since.reset();
    return WatcherAction::start;
  }
  if (active == ActiveKind::automatic && !detected && timers.absent_since &&
      waited(*timers.absent_since, now, second, settings.stop_debounce_secs)) {
    timers.absent_since.reset();
    return WatcherAction::stop;
  }
  return WatcherAction::nothing;
}

namespace {

// The states come resolved, so that the task touches the application only to notify and to spawn.
Task<void> watch(App& app, std::shared_ptr<ConfigState> settings, std::shared_ptr<MeetingState> state,
                 std::shared_ptr<MeetingDetector> detector, WatcherTiming timing) {
  // Without either state the task ends at once and does not look for them again.
  if (!settings || !state) co_return;

  WatcherTimers timers;
  for (;;) {
    // Copied before the sleep, so a setting changed during the sleep takes effect one round later.
    const MeetingsConfig config = settings->get().meetings;
    // The lower bound of 1 keeps a poll_secs of 0 from looping without a pause.
    co_await sleep_for(timing.second *
                       static_cast<Clock::rep>(std::clamp<std::uint64_t>(config.poll_secs, 1, kMaxPollSecs)));
    if (!config.auto_record) {
      // Forgets the runs seen so far, so time from before the setting was turned off does not
      // count once it is on again.
      timers = {};
      continue;
    }

    const auto detect = [detector] { return detector->detect(); };
    auto detected = co_await run_blocking(detect);
    // A failed detection becomes an empty name, which also breaks a run of detecting polls.
    std::optional<std::string> name = detected ? std::move(*detected) : std::nullopt;
    const ActiveKind active = active_kind(*state);

    switch (watcher_decide(timers, config, name.has_value(), active, Clock::now(), timing.second)) {
      case WatcherAction::start:
        // The name is present here, because watcher_decide returns start only when a meeting was
        // detected.
        co_await start_automatic(app, state, std::move(*name));
        break;
      case WatcherAction::stop:
        co_await stop_automatic(app, state);
        break;
      case WatcherAction::nothing:
        break;
    }
  }
}

}  // namespace

Task<void> meeting_watcher(App& app, std::shared_ptr<MeetingDetector> detector, WatcherTiming timing) {
  // The states are looked up during this call, so both must be registered before it.
  return watch(app, app.state<ConfigState>(), app.state<MeetingState>(), std::move(detector), timing);
}

Task<void> meeting_postprocess(const App& app, std::string id) {
  // Passes a copy of the id, which is needed again for the minutes; those are made from the
  // transcript.txt this step stores.
  auto transcript = co_await transcribe_meeting(app, id);
  if (!transcript) co_return;
  (void)co_await generate_minutes(app, std::move(id));
}

}  // namespace kivo
