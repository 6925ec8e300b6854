#include "meetings/record_toggle.h"

#include "context/app.h"
#include "meetings/recording.h"

namespace kivo {

void record_toggle(App& app) {
  auto state = app.state<MeetingState>();
  if (!state) return;
  // The status and the start or stop are separate lockings: a change in between by another caller shows
  // as that start's or stop's failure.
  if (!recording_status(*state)) {
    auto started = start_meeting_recording(*state, /*automatic=*/false, std::nullopt);
    if (started) {
      show_notification(app, kRecordingStartedTitle, started->title);
    } else {
      show_notification(app, kStartFailedTitle, started.error().message());
    }
    return;
  }
  auto saved = stop_meeting_recording(*state);
  if (saved) {
    show_notification(app, kRecordingSavedTitle, saved->title);
  } else {
    show_notification(app, kStopFailedTitle, saved.error().message());
  }
}

}  // namespace kivo
