#include "app/selection_hotkey.h"

#include <memory>

#include "agent/own_tools.h"
#include "app/handlers.h"
#include "context/app.h"
#include "runtime/blocking.h"
#include "selection/clipboard_turn.h"
#include "selection/popover_focus.h"
#include "selection/popover_window.h"
#include "selection/selection_state.h"
#include "update/update_state.h"

namespace kivo {
namespace {

// The capture and its publication hold the shell, the executor and the states they use, not the
// application handle.
struct Publisher {
  Shell& shell;
  Executor executor;
  std::shared_ptr<SelectionState> state;        // null when none is registered
  std::shared_ptr<PopoverPlacement> placement;  // null when none is registered
};

// Main thread: shows the popover first, so that "selection:new" reaches a page that is on screen.
void publish_selection(const Publisher& to, CapturedSelection captured) {
  show_popover(to.shell, to.executor, to.placement.get());
  const OrderedJson record = captured.record;
  if (to.state) to.state->published(std::move(captured));
  (void)to.shell.emit_to("popover", "selection:new", record);
}

Task<void> capture_selection_task(Publisher to, std::shared_ptr<Platform> platform,
                                  std::optional<CapturedSelection> on_screen) {
  auto capture = [platform, on_screen = std::move(on_screen)] {
    std::lock_guard turn(clipboard_turn());
    return capture_selection(*platform, on_screen);
  };
  auto captured = co_await run_blocking(std::move(capture));
  if (!captured) {
    // The capture itself never fails; this is the blocking task's own failure.
    captured = CapturedSelection{.record = {.error = captured.error().message(), .supports_replace = true}};
  }
  Shell& shell = to.shell;
  shell.post_main(
      [to = std::move(to), platform = std::move(platform), captured = std::move(*captured)]() mutable {
        // A trigger that came during this capture is served by a capture of its own, whose result is the one
        // shown: the selection of the latest trigger.
        if (to.state && to.state->end_capture()) {
          const Executor executor = to.executor;
          spawn_detached(executor, capture_selection_task(std::move(to), std::move(platform), std::nullopt),
                         "selection");
          return;
        }
        publish_selection(to, std::move(captured));
      });
}

}  // namespace

void on_selection_hotkey(App& app) {
  note_selection_trigger();
  if (update_pending(app)) {
    show_main_window(app);
    return;
  }
  // What the popover shows, while it is on screen: a trigger while it has the focus is about that.
  auto state = app.state<SelectionState>();
  std::optional<CapturedSelection> on_screen;
  if (state && app.shell().has_window("popover") && app.shell().is_window_visible("popover").value_or(false))
    on_screen = state->shown();
  app.emit_to("popover", "selection:capturing", OrderedJson(nullptr));
  if (state) {
    state->reset();
    if (!state->begin_capture()) return;  // the capture under way is followed by another
  }
  app.spawn(capture_selection_task(
                Publisher{app.shell(), app.executor(), std::move(state), app.state<PopoverPlacement>()},
                platform_of(app), std::move(on_screen)),
            "selection");
}

}  // namespace kivo
