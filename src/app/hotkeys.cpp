#include "app/hotkeys.h"

#include <atomic>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "app/selection_hotkey.h"
#include "meetings/record_toggle.h"
#include "shell/shortcut.h"
#include "util/log.h"
#include "util/utf8.h"

namespace kivo {

// The hotkeys last asked for (main thread only), and the pause in force.
struct HotkeyState {
  std::string hotkey;
  std::string record_hotkey;
  std::uint64_t pauses = 0;              // main thread only
  std::atomic<std::uint64_t> paused{0};  // the pause in force (its number), 0 for none; read by its watcher
};

namespace {

std::shared_ptr<HotkeyState> hotkey_state(App& app) {
  if (auto state = app.state<HotkeyState>()) return state;
  return app.manage(std::make_shared<HotkeyState>());
}

Status register_one(App& app, std::string_view text, void (*handler)(App&)) {
  KIVO_TRY(const Shortcut shortcut, parse_shortcut(text));
  return app.shell().register_shortcut(shortcut, [&app, handler] { handler(app); });
}

// Registers what `state` holds, with the documented lines for each failure.
Status register_kept(App& app, const HotkeyState& state) {
  (void)app.shell().unregister_all_shortcuts();

  Status result;
  if (auto registered = register_one(app, state.hotkey, &on_hotkey); !registered) {
    const std::string reason = registered.error().chain();
    log_line("hotkey", fmt::format("could not register '{}': {}", state.hotkey, reason));
    result = Error(reason);
  }

  const std::string_view record = unicode_trim(state.record_hotkey);
  if (!record.empty()) {
    if (auto registered = register_one(app, record, &on_record_hotkey); !registered) {
      log_line("hotkey", fmt::format("could not register record shortcut '{}': {}", record,
                                     registered.error().chain()));
    }
  }
  return result;
}

// Looks at the page of pause `pause` every `check` until the pause has ended, and ends it when the page is
// gone.
Task<void> watch_pausing_page(App& app, std::shared_ptr<HotkeyState> state, std::shared_ptr<IpcChannel> page,
                              std::uint64_t pause, Clock::duration check) {
  for (;;) {
    co_await sleep_for(check);
    if (state->paused.load() != pause) co_return;
    if (!page->is_open()) break;
  }
  app.shell().post_main([&app, state, pause] {
    if (state->paused.load() == pause) resume_hotkeys(app);
  });
}

}  // namespace

Status register_hotkeys(App& app, std::string_view hotkey, std::string_view record_hotkey) {
  const auto state = hotkey_state(app);
  state->hotkey = std::string(hotkey);
  state->record_hotkey = std::string(record_hotkey);
  if (state->paused.load() == 0) return register_kept(app, *state);
  // Registered when the pause ends; a text that is no shortcut at all fails now.
  if (auto parsed = parse_shortcut(hotkey); !parsed) {
    const std::string reason = parsed.error().chain();
    log_line("hotkey", fmt::format("could not register '{}': {}", hotkey, reason));
    return Error(reason);
  }
  return {};
}

// The shell calls these on a press only; a release does nothing.
void on_hotkey(App& app) {
  on_selection_hotkey(app);
}

void on_record_hotkey(App& app) {
  record_toggle(app);
}

void pause_hotkeys(App& app, std::shared_ptr<IpcChannel> page, Clock::duration check) {
  const auto state = hotkey_state(app);
  const std::uint64_t pause = ++state->pauses;
  state->paused.store(pause);
  (void)app.shell().unregister_all_shortcuts();
  app.spawn(watch_pausing_page(app, state, std::move(page), pause, check), "hotkey");
}

void resume_hotkeys(App& app) {
  const auto state = hotkey_state(app);
  if (state->paused.exchange(0) == 0) return;
  (void)register_kept(app, *state);
}

bool hotkeys_paused(const App& app) {
  const auto state = app.state<HotkeyState>();
  return state && state->paused.load() != 0;
}

}  // namespace kivo
