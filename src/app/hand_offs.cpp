#include "app/hand_offs.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "agent/confirmations.h"
#include "agent/events.h"
#include "agent/hand_offs.h"
#include "agent/locale.h"
#include "agent/own_tools.h"
#include "agent/presentation.h"
#include "agent/runs.h"
#include "agent/tools/launch.h"
#include "agent/tools/tool_args.h"
#include "browser/browser_bridge.h"
#include "browser/browser_state.h"
#include "browser/web_address.h"
#include "context/app.h"
#include "desktop/desktop_operator.h"
#include "platform/platform.h"
#include "runtime/blocking.h"
#include "util/utf8.h"

namespace kivo {
namespace {

constexpr std::string_view kCancelled = "cancelled by user";

// Stands in for the bridge until one is registered: no extension is ever connected.
class NoBrowserBridge : public BrowserBridge {
 public:
  bool browser_connected() override { return false; }
  Task<Result<Json>> browser_request(App&, std::string, Json) override {
    co_return Error(std::string(kNoBrowser));
  }
  Task<Result<TabList>> browser_list_tabs(App&) override { co_return Error(std::string(kNoBrowser)); }
  Task<Result<BrowserOutcome>> browser_operator(App&, BrowserConfig, AllowedRoots, std::shared_ptr<AgentRun>,
                                                std::string, std::string, std::string,
                                                std::optional<std::string>) override {
    co_return Error(std::string(kNoBrowser));
  }

 private:
  static constexpr std::string_view kNoBrowser = "no browser extension is connected";
};

std::shared_ptr<BrowserBridge> bridge_of(const App& app) {
  if (auto bridge = app.state<BrowserBridge>()) return bridge;
  static const std::shared_ptr<BrowserBridge> none = std::make_shared<NoBrowserBridge>();
  return none;
}

// The registered state of type S, registering a fresh one when start-up has not.
template <typename S>
std::shared_ptr<S> state_of(App& app) {
  if (auto state = app.state<S>()) return state;
  return app.manage(std::make_shared<S>());
}

Json result_value(std::string text) {
  return Json{{"result", std::move(text)}};
}

// Takes `lock` by polling: the cancel flag first, then a try; the first busy try emits `waiting` and puts
// the run in phase waiting, and the run goes back to running once the lock is taken. Never blocks a
// thread while it waits.
Task<Result<PermitLock::Permit>> wait_for_control_lock(App& app, const OwnToolCall& call, PermitLock& lock,
                                                       AgentEvent waiting) {
  const auto poll = state_of<AgentState>(app)->timings.control_lock_poll;
  bool waited = false;
  for (;;) {
    if (call.run->cancelled()) co_return Error(std::string(kCancelled));
    if (auto permit = lock.try_acquire()) {
      if (waited) set_run_phase(app, *call.run, RunPhase::running, std::nullopt);
      co_return std::move(*permit);
    }
    if (!waited) {
      waited = true;
      emit_agent_event(app, call.run_id, std::move(waiting));
      set_run_phase(app, *call.run, RunPhase::waiting, std::nullopt);
    }
    co_await sleep_for(poll);
  }
}

// With no extension connected: starts Chrome and waits for the extension to connect. Gives nothing once
// it is connected, or the tool's outcome when the wait ends without it.
Task<std::optional<Result<Json>>> connect_browser(App& app, const OwnToolCall& call, BrowserBridge& bridge) {
  emit_agent_event(app, call.run_id,
                   AgentEvent::BrowserThought{call.call_id, 0, "No browser connected — opening Chrome…"});
  auto platform = platform_of(app);
  auto launch = [platform] { return launch_chrome_blocking(*platform); };  // named: see tab_params
  (void)co_await run_blocking(std::move(launch));

  const AgentTimings timings = state_of<AgentState>(app)->timings;
  for (std::uint32_t attempt = 0; attempt < timings.extension_connect_polls; ++attempt) {
    if (call.run->cancelled()) co_return result_value("Stopped by the user.");
    if (bridge.browser_connected()) co_return std::nullopt;
    co_await sleep_for(timings.extension_connect_poll);
  }
  if (bridge.browser_connected()) co_return std::nullopt;
  co_return Error(
      "I opened Chrome but the kivo browser extension didn't connect. Make sure the extension is installed "
      "and paired (Settings → Browser), then retry.");
}

// Arguments of an awaited call are built before the co_await: g++ 12 miscompiles braced temporaries
// and capturing lambdas inside a co_await expression (an internal error, or their members freed twice).
Json tab_params(const Json& id) {
  return Json{{"tab_id", id}};
}

Json url_params(const std::string& url) {
  return Json{{"url", url}};
}

Json navigate_params(const std::string& url) {
  return Json{{"url", url}, {"wait", "load"}};
}

// Closes the tabs that appeared during the hand-off and makes the tab that was active before active again.
// Without a first listing nothing is known about which tabs are new, so nothing is touched.
Task<void> clean_up_tabs(App& app, BrowserBridge& bridge, const Result<TabList>& before) {
  if (!before) co_return;
  const auto after = co_await bridge.browser_list_tabs(app);
  if (after) {
    for (const Json& id : after->ids) {
      if (std::find(before->ids.begin(), before->ids.end(), id) != before->ids.end()) continue;
      Json params = tab_params(id);
      (void)co_await bridge.browser_request(app, "close_tab", std::move(params));
    }
  }
  if (before->active &&
      std::find(before->ids.begin(), before->ids.end(), *before->active) != before->ids.end()) {
    Json params = tab_params(*before->active);
    (void)co_await bridge.browser_request(app, "switch_tab", std::move(params));
  }
}

// The part of control_browser that runs while the browser-control lock is held.
Task<Result<Json>> browser_hand_off(App& app, const OwnToolCall& call, const std::string& subtask,
                                    const std::optional<std::string>& start_url) {
  const std::optional<std::string> locale = detect_locale();
  // Only a web page may be opened: a local file or a browser page is refused before anything is asked.
  if (start_url) {
    if (Status web = check_web_address(*start_url); !web) {
      co_return result_value(
          fmt::format("Could not open the starting URL {}: {}", *start_url, web.error().message()));
    }
  }

  std::string question = fmt::format("Allow kivo to control your browser to: {}", subtask);
  const bool allowed = co_await request_confirmation(app, call.run_id, call.run, std::move(question));
  if (!allowed) {
    co_return result_value(
        "The user did not grant browser control for this step. Do not retry it — ask them or try a "
        "non-browser approach.");
  }

  auto bridge = bridge_of(app);
  if (!bridge->browser_connected()) {
    if (auto outcome = co_await connect_browser(app, call, *bridge)) co_return std::move(*outcome);
  }

  const Result<TabList> before = co_await bridge->browser_list_tabs(app);

  const std::string first_url =
      start_url ? std::string(unicode_trim(*start_url)) : std::string("about:blank");
  const auto opened = co_await bridge->browser_request(app, "new_tab", url_params(first_url));
  if (!opened && start_url) {
    const auto navigated = co_await bridge->browser_request(app, "navigate", navigate_params(*start_url));
    if (!navigated) {
      // A tab the failed start left behind (its error page) is closed, as after a run.
      co_await clean_up_tabs(app, *bridge, before);
      co_return result_value(
          fmt::format("Could not open the starting URL {}: {}", *start_url, navigated.error().message()));
    }
  }

  auto outcome = co_await bridge->browser_operator(app, call.browser, call.roots, call.run, call.run_id,
                                                   call.call_id, subtask, locale);
  if (!outcome || !outcome->keep_open) co_await clean_up_tabs(app, *bridge, before);
  if (!outcome) co_return std::move(outcome).error();
  co_return result_value(std::move(outcome->text));
}

}  // namespace

Task<Result<Json>> control_desktop(App& app, OwnToolCall call) {
  const std::string subtask = str_arg_or_empty(call.args, "subtask");
  auto agent = state_of<AgentState>(app);
  AgentEvent waiting = AgentEvent::DesktopWaiting{call.call_id};
  KIVO_CO_TRY(PermitLock::Permit permit,
              co_await wait_for_control_lock(app, call, agent->desktop_lock, std::move(waiting)));

  Result<std::string> outcome = Error("screen control is not available");
  if (auto desktop = app.state<DesktopOperator>()) {
    outcome =
        co_await desktop->desktop_operator(app, call.desktop, call.run, call.run_id, call.call_id, subtask);
  }
  permit.release();
  if (!outcome) co_return std::move(outcome).error();
  co_return result_value(std::move(*outcome));
}

Task<Result<Json>> control_browser(App& app, OwnToolCall call, BrowserUseCounts& counts) {
  const std::string subtask = str_arg_or_empty(call.args, "subtask");
  std::optional<std::string> start_url;
  if (const std::string* url = optional_str_arg(call.args, "start_url");
      url != nullptr && !unicode_trim(*url).empty())
    start_url = *url;

  counts.browser_uses += 1;
  const std::uint32_t repeats = ++counts.subtask_counts[normalize_subtask(subtask)];
  if (repeats > 2) {
    co_return make_error(
        "You have already run essentially this same browser task {} times without success. Do NOT run it "
        "again. Stop browsing now and finish using the information you already have — make clearly-labelled "
        "reasonable assumptions or ask the user for the missing data.",
        repeats);
  }
  if (counts.browser_uses > 6) {
    co_return make_error(
        "You have used the browser {} times in this task — too many. Stop browsing and complete the task "
        "with "
        "what you already have, or ask the user for what's missing.",
        counts.browser_uses);
  }

  auto browser = state_of<BrowserState>(app);
  AgentEvent waiting = AgentEvent::BrowserWaiting{call.call_id};
  KIVO_CO_TRY(PermitLock::Permit permit,
              co_await wait_for_control_lock(app, call, browser->browser_lock, std::move(waiting)));
  Result<Json> outcome = co_await browser_hand_off(app, call, subtask, start_url);
  permit.release();
  co_return outcome;
}

void register_hand_offs(App& app) {
  app.manage(std::make_shared<HandOffs>(HandOffs{control_desktop, control_browser}));
}

}  // namespace kivo
