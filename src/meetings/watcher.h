// The meeting watcher: a background task that, while the setting `auto_record` is on, asks a meeting
// detector at every poll whether a meeting is going on; it starts an automatic recording once a meeting was
// detected without a break for `start_debounce_secs`, stops an automatic recording once none was detected
// for `stop_debounce_secs`, tells the user with notifications, and after an automatic stop has the recording
// transcribed and then summarised into minutes. Recordings started by hand are never stopped by it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "context/app.h"
#include "runtime/runtime.h"
#include "settings/config.h"
#include "util/time.h"

namespace kivo {

// Tells whether a meeting is going on.
class MeetingDetector {
 public:
  virtual ~MeetingDetector() = default;
  // The name of the meeting application in use, or none. Blocking; returns at once or soon.
  virtual std::optional<std::string> detect() = 0;
};

// This host's detector: it reports no meeting, at once.
std::shared_ptr<MeetingDetector> host_meeting_detector();

// The length of one second of the meetings settings (tests shorten it).
struct WatcherTiming {
  Clock::duration second = std::chrono::seconds(1);
};

// What the watcher remembers between polls: when the current unbroken run of detecting polls began, and
// when the first poll without a meeting came while an automatic recording was active.
struct WatcherTimers {
  std::optional<Clock::time_point> detected_since;
  std::optional<Clock::time_point> absent_since;
  bool operator==(const WatcherTimers&) const = default;
};

enum class ActiveKind { none, by_hand, automatic };
enum class WatcherAction { nothing, start, stop };

// One poll's decision, with auto_record on: updates `timers` from whether a meeting was detected and what
// is recording, and says whether to start or stop (the timer that led to it is then unset). Elapsed time
// is compared in whole `second`s, the fraction dropped.
WatcherAction watcher_decide(WatcherTimers& timers, const MeetingsConfig& settings, bool detected,
                             ActiveKind active, Clock::time_point now, Clock::duration second);

// The watcher task; loops for ever. Each poll copies the settings, sleeps max(poll_secs, 1) seconds,
// and with auto_record on runs the detector on the blocking pool (a failure counts as no meeting), then
// starts or stops as `watcher_decide` says, on the blocking pool. Failures are dropped silently.
Task<void> meeting_watcher(App& app, std::shared_ptr<MeetingDetector> detector, WatcherTiming timing = {});

// Transcribes meeting `id` and, only when that worked, writes its minutes; every outcome is dropped.
Task<void> meeting_postprocess(const App& app, std::string id);

}  // namespace kivo
