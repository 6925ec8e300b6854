/*
 * Drives a browser through one subtask by looping: read the page, put it with the task and the log
 * so far into one prompt, ask the model, run the actions it names, and log what each gave. The log
 * is the operator's memory between steps: every prompt is built afresh from it, so failures are
 * written there for the model to see. The loop ends with an outcome, with an error from the model
 * call, or with a finalizing call that turns the log and the last page window into an answer.
 * Addresses, upload paths and the user's consent are checked before a command goes to the bridge.
 */
#include "browser/browser_operator.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "agent/confirmations.h"
#include "agent/events.h"
#include "agent/presentation.h"
#include "agent/runs.h"
#include "browser/action_text.h"
#include "browser/operator_prompt.h"
#include "browser/page_text.h"
#include "browser/web_address.h"
#include "llm/model_calls.h"
#include "util/extract_json.h"
#include "util/utf8.h"

namespace kivo {

namespace {

// The log in a prompt is bounded both by entries and by characters; shown_log_entries applies the
// two together, newest entries first.
constexpr std::size_t kShownLogEntries = 24;
constexpr std::size_t kShownLogChars = 30000;
// The repetition rule: an entry that occurs 3 times among the latest 10, itself included, ends
// browsing.
constexpr std::size_t kRepeatWindow = 10;
constexpr std::size_t kRepeatLimit = 3;
constexpr std::size_t kNoteMaxChars = 300;
constexpr std::size_t kObservationKeyMaxChars = 300;
constexpr std::size_t kTabTitleMaxChars = 60;
constexpr std::size_t kTabUrlMaxChars = 90;
constexpr std::size_t kFinalWindowMaxChars = 10000;
constexpr std::string_view kReasoningEffort = "medium";

constexpr std::string_view kStoppedByUser = "Stopped by the user.";
constexpr std::string_view kNewInstruction =
    "The user sent a new instruction, so I stopped this browser task to handle it. Do not resume browsing "
    "unless they ask — respond to their latest message using what you already have.";
constexpr std::string_view kFinalizeSystem =
    "You finalize a browser research subtask: pull the concrete data the operator gathered out of its action "
    "log and final page snapshot into a clear answer for the calling agent. Never fabricate values that "
    "aren't in that material; be honest about what's missing.";
constexpr std::string_view kFinalizeInstruction =
    "You are out of browsing steps and CANNOT browse any further. Write your FINAL answer now: report every "
    "concrete value you managed to gather from the log and final page snapshot above (prices, facts, etc.), "
    "each with its source URL where known, and clearly mark anything you could not find. Use ONLY "
    "information present above — do not invent values. Reply with the result only, no preamble.";

// The actions whose success always moves the page.
constexpr std::array<std::string_view, 7> kPageChangingActions{
    "navigate", "new_tab", "switch_tab", "go_back", "go_forward", "reload", "web_search"};

// Shared by all operators in the process and atomic, so two that run at once cannot hand out the
// same action id.
std::atomic<std::uint64_t> g_action_counter{0};

// Outlives every call, so member() can return a reference to it when there is nothing to refer to.
const Json kNull;

// Looks up a member without throwing: a value that is not an object, or lacks the name, gives the
// shared null, so lookups can be chained, as with "scroll" and then "y". The reference points into
// `value`, which must outlive it; don't pass a temporary and keep the result.
const Json& member(const Json& value, std::string_view name) {
  if (!value.is_object()) return kNull;
  const auto it = value.find(name);
  return it == value.end() ? kNull : *it;
}

bool is_true(const Json& value, std::string_view name) {
  const Json& m = member(value, name);
  return m.is_boolean() && m.get<bool>();
}

// The presence of the key is enough, whatever its value: such an action names elements of the
// snapshot the model was shown, which a page change makes stale.
bool has_ref_member(const Json& action) {
  return action.is_object() && (action.contains("ref") || action.contains("from") || action.contains("to"));
}

// Built outside the coroutines: braced JSON initializers inside a coroutine body trip the compiler.
Json snapshot_params() {
  return Json{{"max_elements", kSnapshotMaxElements}};
}

// [{"role": "system", "content": system}, {"role": "user", "content": user}]
Json two_messages(std::string_view system, std::string_view user) {
  return Json::array(
      {Json{{"role", "system"}, {"content", system}}, Json{{"role", "user"}, {"content", user}}});
}

// How a step or a batch ended the operator: with an outcome, or by finalizing.
struct Finalize {};
using Ending = std::variant<std::monostate, BrowserOutcome, Finalize>;

// One object serves one subtask: the step count, log and repeat history start empty and are not
// reset. Control passes from run() to take_reply() to run_batch(); each of the latter two returns
// an Ending, where monostate means "take another step", so only run() decides whether to loop,
// return or finalize.
class BrowserOperator {
 public:
  BrowserOperator(App& app, BrowserBridge& bridge, BrowserOperatorRequest request)
      : app_(app), bridge_(bridge), request_(std::move(request)), run_(*request_.run) {}

  Task<Result<BrowserOutcome>> run() {
    for (;;) {
      // The count goes up before anything can fail, so an unreadable page or an unusable reply
      // also costs a step and the loop cannot go on forever. With max_steps 3, steps 0, 1 and 2
      // run and the fourth pass finalizes; with 0 it finalizes at once on an empty log.
      if (steps_taken_ >= request_.config.max_steps) co_return co_await finalize();
      step_ = steps_taken_++;
      if (auto stop = user_stop()) co_return std::move(*stop);
      set_run_phase(app_, run_, RunPhase::running, step_);

      Result<Json> page = co_await bridge_.browser_request(app_, std::string("snapshot"), snapshot_params());
      if (!page) {
        // A failed read doesn't end the run: the page may still be loading, so it waits and tries
        // again on the next step. The logged line tells the model about the gap.
        log(fmt::format("step {}: could not read the page ({})", step_, page.error().message()));
        co_await sleep_for(request_.page_read_retry);
        continue;
      }
      // Everything the page controls is taken on one line each, unable to pass for a ref; the snapshot keeps
      // its own lines and refs.
      const Json& data = *page;
      url_ = page_address(member_text(data, "url"));
      title_ = page_line(member_text(data, "title"));
      const std::string snapshot = neutralise_snapshot(member_text(data, "snapshot"));
      tabs_ = member(data, "tabs");
      emit(AgentEvent::BrowserStep{request_.call_id, step_, url_, title_});

      std::string window = snapshot_window(snapshot, kSnapshotBudget);
      // The message and the labels are both made from `window` before it is moved into
      // last_window_, so this order must stay. Labels come from the window rather than the whole
      // snapshot, matching the refs the model is shown.
      const std::string message = user_message(data, snapshot, window);
      labels_ = collect_ref_labels(window, member(data, "refs"));
      last_window_ = std::move(window);

      Json messages = two_messages(browser_operator_prompt(), message);
      set_run_activity(run_, std::string("Thinking"));
      emit_runs_changed(app_);
      Result<std::string> reply =
          co_await chat_completion(app_, std::move(messages), std::string(kReasoningEffort));
      // A failed model call ends the operator with an error, unlike a failed page read or an
      // unparsable reply, which are logged and followed by another step.
      if (!reply) co_return Error(reply.error().message());

      Result<Json> parsed = extract_json(*reply);
      if (!parsed) {
        log(fmt::format("step {}: model reply could not be parsed ({})", step_, parsed.error().message()));
        continue;
      }
      Ending ending = co_await take_reply(std::move(*parsed));
      if (auto* outcome = std::get_if<BrowserOutcome>(&ending)) co_return std::move(*outcome);
      if (std::holds_alternative<Finalize>(ending)) co_return co_await finalize();
    }
  }

 private:
  // Steps 14 to 20 of a step: the reply's actions, its thought, "ask" and "done", then the batch.
  Task<Ending> take_reply(Json reply) {
    // A reply is either a batch in "actions" or is itself the single action. A missing, empty or
    // non-array "actions" falls back to the reply, so `actions` holds at least one element and
    // front() below is valid.
    std::vector<Json> actions;
    const Json& batch = member(reply, "actions");
    if (batch.is_array() && !batch.empty())
      actions.assign(batch.begin(), batch.end());
    else
      actions.push_back(reply);
    // The cut comes before the search for a trailing "done" or "ask", so one that stands past the
    // limit disappears with the cut and is not reported separately.
    if (actions.size() > kMaxBatchActions) {
      actions.resize(kMaxBatchActions);
      log(fmt::format("step {}: you sent more than {} actions — only the first {} ran", step_,
                      kMaxBatchActions, kMaxBatchActions));
    }

    const std::string thought(unicode_trim(member_text(reply, "thought")));
    if (!thought.empty()) emit(AgentEvent::BrowserThought{request_.call_id, step_, thought});

    const Json& first = actions.front();
    const std::string first_name = member_text(first, "action");
    if (first_name.empty()) {
      log(fmt::format("step {}: reply had no 'action' field", step_));
      co_return std::monostate{};
    }
    // "ask" and "done" end the operator only as the first action. "ask" keeps the tabs open, since
    // the user may have to act in them; "done" leaves that to its "keep_open", which counts only
    // when it is the boolean true.
    if (first_name == "ask") {
      const Json& message = member(first, "message");
      co_return BrowserOutcome{
          message.is_string()
              ? fmt::format("The browser agent needs input and stopped: {}", message.get<std::string>())
              : std::string("I need more information."),
          true};
    }
    if (first_name == "done") {
      const Json& message = member(first, "message");
      co_return BrowserOutcome{
          message.is_string() ? message.get<std::string>() : std::string("Subtask complete."),
          is_true(first, "keep_open")};
    }
    // The search starts at the second action because the first was handled above. Everything from
    // the first "done" or "ask" onward is dropped: click, done, scroll leaves just click.
    const auto final_action = std::find_if(actions.begin() + 1, actions.end(), [](const Json& action) {
      const std::string name = member_text(action, "action");
      return name == "ask" || name == "done";
    });
    if (final_action != actions.end()) {
      actions.erase(final_action, actions.end());
      log(fmt::format(
          "step {}: dropped the `done`/`ask` at the end of your batch — you had not seen the results of the "
          "actions before it yet. Finish in your next reply, using the results below.",
          step_));
    }
    co_return co_await run_batch(actions, thought);
  }

  // Runs the actions in order, one at a time. It returns monostate both when the batch is finished
  // and when it is cut short; the log then says why, and the next step reads the page anew.
  Task<Ending> run_batch(const std::vector<Json>& actions, const std::string& reply_thought) {
    for (std::size_t n = 0; n < actions.size(); ++n) {
      const Json& action = actions[n];
      const std::string name = member_text(action, "action");
      if (name.empty()) {
        log(fmt::format("step {}: an action in the batch had no 'action' field — batch stopped", step_));
        co_return std::monostate{};
      }
      std::string note(unicode_trim(member_text(action, "thought")));
      // The reply's own thought stands in for the first action only, so that one thought isn't
      // repeated beside every action of the batch.
      if (note.empty() && n == 0) note = reply_thought;
      const std::string note_text =
          note.empty() ? std::string()
                       : fmt::format(" [note: {}]", truncate_with_ellipsis(note, kNoteMaxChars));
      const std::string action_id = fmt::format("bact-{}", g_action_counter.fetch_add(1));
      // What the action will really do: an upload sends the file its path resolves to (links followed),
      // which must lie in the run's folders; addresses must be web addresses. The labels, the question put
      // to the user and the command all name what is really sent.
      Json described = action;
      std::optional<Error> refused;
      if (name == "upload_file") {
        Result<std::filesystem::path> path =
            ensure_in_allowed_roots(member_text(action, "path"), request_.roots);
        if (path)
          described["path"] = display_path(*path);
        else
          refused = std::move(path).error();
      } else if (Status web = check_addresses(name, action); !web) {
        refused = std::move(web).error();
      }
      const std::string label = describe_browser_action(described);
      const std::string activity = browser_activity_label(described, labels_);

      // Sent before the refusal is acted on, so that a refused action also appears as a started
      // action, followed by its failed result under the same id.
      emit(AgentEvent::BrowserAction{request_.call_id, action_id, name, activity});
      set_run_activity(run_, activity);
      emit_runs_changed(app_);

      const bool more = n + 1 < actions.size();
      if (refused) co_return record_refusal(action_id, label, note_text, activity, refused->message(), more);
      BridgeCommand command = action_to_command(described);

      if (const std::optional<std::string> question = consent_question(described, name, label)) {
        const bool approved = co_await request_confirmation(app_, request_.run_id, request_.run, *question);
        if (!approved) {
          emit(AgentEvent::BrowserActionResult{request_.call_id, action_id, false, "Denied"});
          log(fmt::format("step {}: {}{} — DENIED by user; do not retry", step_, label, note_text));
          // A denial enters the repeat history too, so a model that keeps proposing the same
          // action on the same address is finalized at the third denial. Otherwise the rest of the
          // batch is abandoned, since it was planned on the denied action having run.
          if (remember(fmt::format("{}\n{} -> DENIED", url_, label))) co_return Finalize{};
          co_return std::monostate{};
        }
      }
      // Checked here, after the confirmation, because the user may have cancelled or written a new
      // message while the question was open.
      if (auto stop = user_stop()) co_return std::move(*stop);
      if (name == "upload_file") {
        // The user approved this very file: a link put in its way meanwhile sends nothing.
        const std::string approved = member_text(described, "path");
        // `approved` is already the resolved text, so it is resolved once more and compared as
        // text; a failure or any difference counts as a change and refuses the upload.
        Result<std::filesystem::path> again = ensure_in_allowed_roots(approved, request_.roots);
        if (!again || display_path(*again) != approved) {
          co_return record_refusal(
              action_id, label, note_text, activity,
              fmt::format("{} changed while you were asked to approve the upload; nothing was uploaded",
                          approved),
              more);
        }
      }

      Result<Json> reply = co_await bridge_.browser_request(app_, command.action, std::move(command.params));
      bool ok = false;
      bool page_changed = false;
      std::string observation;
      std::string summary;
      if (reply) {
        ok = true;
        ActionResultText text = summarize_browser_result(name, *reply);
        observation = std::move(text.observation);
        summary = std::move(text.summary);
        // Two signs of a page change: the action's name, or "navigated" in the reply, which covers
        // an action outside the list, such as a click, that turned out to load another page.
        page_changed = std::find(kPageChangingActions.begin(), kPageChangingActions.end(), name) !=
                           kPageChangingActions.end() ||
                       is_true(*reply, "navigated");
      } else {
        summary = reply.error().message();
        observation = fmt::format("FAILED: {}", summary);
      }
      // Recorded before the batch checks below, so that a failure too reaches the events, the log
      // and the repeat history, and a repetition ends the operator even in the middle of a batch.
      if (auto ending = record_result(action_id, label, note_text, activity, ok, summary, observation);
          !std::holds_alternative<std::monostate>(ending))
        co_return ending;

      if (n + 1 < actions.size()) {
        if (!ok) {
          log(fmt::format("step {}: the rest of the batch was skipped because that action failed", step_));
          co_return std::monostate{};
        }
        // All remaining actions are searched, not just the next one. After "navigate", a batch of
        // one action without a ref and then one with "ref" stops before both; if none of the rest
        // carries a ref, it goes on to the new page.
        if (page_changed && std::any_of(actions.begin() + static_cast<std::ptrdiff_t>(n) + 1, actions.end(),
                                        has_ref_member)) {
          log(fmt::format(
              "step {}: the page changed, so the rest of the batch was skipped — its [eN] refs are from the "
              "previous page. Read the new page and pick fresh refs.",
              step_));
          co_return std::monostate{};
        }
      }
    }
    co_return std::monostate{};
  }

  // Steps 11 to 13 of an action: the result event, the run's step list, the log and the repeat history.
  Ending record_result(const std::string& action_id, const std::string& label, const std::string& note_text,
                       const std::string& activity, bool ok, const std::string& summary,
                       const std::string& observation) {
    emit(AgentEvent::BrowserActionResult{request_.call_id, action_id, ok, summary});
    // The run's step list shows what came of a success but, for a failure, what was attempted; the
    // failure text goes out in the event above.
    push_run_step(app_, run_, ok ? summary : activity, ok);
    log(fmt::format("step {}: {}{} -> {}", step_, label, note_text, observation));
    // The key holds address, label and shortened observation but not the note, so a reworded
    // thought doesn't hide a repetition. An action that gives a different observation, such as a
    // scroll reaching new text, makes a new key. `url_` is the address read at the start of the
    // step, even later in a batch.
    if (remember(fmt::format("{}\n{} -> {}", url_, label,
                             truncate_with_ellipsis(observation, kObservationKeyMaxChars))))
      return Finalize{};
    return std::monostate{};
  }

  // An action that fails before it reaches the browser: recorded as a failure, and the rest of the batch,
  // when `more` actions follow, skipped.
  Ending record_refusal(const std::string& action_id, const std::string& label, const std::string& note_text,
                        const std::string& activity, const std::string& message, bool more) {
    Ending ending = record_result(action_id, label, note_text, activity, false, message,
                                  fmt::format("FAILED: {}", message));
    // When the repetition rule has fired there is no next step, so the line meant to guide the
    // model is left out.
    if (std::holds_alternative<std::monostate>(ending) && more)
      log(fmt::format("step {}: the rest of the batch was skipped because that action failed", step_));
    return ending;
  }

  // The refusal of an action that would send the browser to an address that is not a web page: "navigate"
  // and "open_tabs" take web addresses only, "new_tab" also a blank page.
  static Status check_addresses(const std::string& name, const Json& action) {
    // Other actions pass unchecked because they carry no address handled here. For "open_tabs", a
    // string or an array is accepted, and the first refused address refuses the whole action,
    // before any tab is opened.
    if (name == "navigate") return check_web_address(member_text(action, "url"));
    if (name == "new_tab") {
      const std::string url(unicode_trim(member_text(action, "url")));
      return url.empty() || url == "about:blank" ? Status{} : check_web_address(url);
    }
    if (name == "open_tabs") {
      const Json& urls = member(action, "urls");
      if (urls.is_string()) return check_web_address(urls.get<std::string>());
      if (urls.is_array())
        for (const Json& url : urls)
          if (url.is_string())
            if (Status web = check_web_address(url.get<std::string>()); !web) return web;
    }
    return {};
  }

  // The question put to the user before the action, if any. The model's "confirm" text is asked as it
  // stands, except that a script or a file upload always shows the code or the path itself.
  std::optional<std::string> consent_question(const Json& action, const std::string& name,
                                              const std::string& label) const {
    // Three cases: a click without "confirm" gives no question and runs at once; an "eval" without
    // it gets the standard question with the code; an "eval" with "Run it?" asks "Run it? — Run
    // browser action: ..." with the code still shown. The model's wording can add to the question
    // but not replace the code or path.
    const std::string confirm = member_text(action, "confirm");
    std::optional<std::string> shown;
    if (name == "eval")
      shown = fmt::format("Run browser action: {}: {}", label, member_text(action, "code"));
    else if (name == "upload_file")
      shown = fmt::format("Run browser action: {}", label);
    if (!shown) return confirm.empty() ? std::nullopt : std::optional<std::string>(confirm);
    if (confirm.empty()) return shown;
    return fmt::format("{} — {}", confirm, *shown);
  }

  // Adds an entry to the repeat history; true when the repetition rule fires.
  bool remember(std::string entry) {
    // The new entry is added first and counts itself. The same entry at places 1, 5 and 9 fires at
    // 9; at 1, 5 and 11 it doesn't, because the window then covers places 2 to 11 and holds two.
    repeats_.push_back(std::move(entry));
    const std::size_t from = repeats_.size() > kRepeatWindow ? repeats_.size() - kRepeatWindow : 0;
    const auto same =
        std::count(repeats_.begin() + static_cast<std::ptrdiff_t>(from), repeats_.end(), repeats_.back());
    return static_cast<std::size_t>(same) >= kRepeatLimit;
  }

  // The ending for a stopped run or a queued user message, checked before every step and action.
  std::optional<BrowserOutcome> user_stop() {
    // Cancelling is tested first, so it wins when a message is queued as well. Both endings keep
    // the tabs open, leaving the user the pages as they were.
    if (run_.cancelled()) return BrowserOutcome{std::string(kStoppedByUser), true};
    if (has_queued_messages(run_)) return BrowserOutcome{std::string(kNewInstruction), true};
    return std::nullopt;
  }

  // Builds the whole prompt of a step, as the model gets no earlier messages. `snapshot` serves
  // only to tell whether the page exceeds the budget; the text shown is `window`.
  std::string user_message(const Json& data, const std::string& snapshot, const std::string& window) const {
    std::string text = fmt::format("Task: {}\n", request_.subtask);
    if (request_.locale)
      text += fmt::format(
          "User's region & currency: {} — prefer this region's sites (e.g. the local Amazon) and report "
          "prices "
          "in this currency unless the task explicitly says otherwise.\n",
          *request_.locale);
    text += fmt::format("\nCurrent page: {}\nURL: {}\n", title_, url_);
    const Json& scroll = member(data, "scroll");
    const Json& y = member(scroll, "y");
    const Json& max_y = member(scroll, "maxY");
    // A page that cannot scroll has a maxY of 0 and gets no scroll line, nor does one whose values
    // are missing or not numbers.
    if (y.is_number() && max_y.is_number() && max_y.get<double>() > 0)
      text += fmt::format("Scroll position: y={} of {} px\n", json_whole_number(y), json_whole_number(max_y));
    if (tabs_.is_array() && tabs_.size() > 1) {
      text += "Open tabs:\n";
      for (const Json& tab : tabs_)
        text += fmt::format("- tab {}: \"{}\" {}{}\n", compact_json(member(tab, "tab_id")),
                            truncate_with_ellipsis(page_line(member_text(tab, "title")), kTabTitleMaxChars),
                            truncate_with_ellipsis(page_address(member_text(tab, "url")), kTabUrlMaxChars),
                            is_true(tab, "active") ? "  ← you are here" : "");
    }
    text += "\n";
    if (log_.empty()) {
      text += "This is the first step.\n\n";
    } else {
      const ShownLog shown = shown_log_entries(log_);
      text += "Steps so far:\n";
      if (shown.omitted > 0) text += fmt::format("… ({} earlier steps omitted)\n", shown.omitted);
      for (const std::string& entry : shown.entries) {
        text += entry;
        text += '\n';
      }
      text += '\n';
    }
    text += "Page snapshot (act on elements by their [eN] ref):\n";
    text += window;
    if (char_count(snapshot) > kSnapshotBudget)
      text +=
          "\n(long page: the snapshot is a window around your scroll position — `scroll` moves it; `find` "
          "searches the whole page; `get_text` with `offset` reads any region)";
    text +=
        "\n\nDecide what to do next and reply with exactly one JSON object: a single action, or "
        "{\"actions\":[…]} to run several in order.";
    return text;
  }

  Task<Result<BrowserOutcome>> finalize() {
    // The log and the window go over as copies. If no page was ever read, the window is empty and
    // browser_finalize leaves its section out.
    std::string text = co_await browser_finalize(app_, request_.subtask, request_.locale, log_, last_window_);
    co_return BrowserOutcome{std::move(text), false};
  }

  void log(std::string entry) { log_.push_back(std::move(entry)); }
  void emit(AgentEvent event) { emit_agent_event(app_, request_.run_id, std::move(event)); }

  App& app_;
  BrowserBridge& bridge_;
  // Must stay declared before run_: members are initialised in this order, and run_ is bound
  // through request_.run. The request also holds the run for as long as the operator uses the
  // reference.
  BrowserOperatorRequest request_;
  AgentRun& run_;

  std::uint32_t steps_taken_ = 0;
  std::uint32_t step_ = 0;
  std::vector<std::string> log_;
  std::vector<std::string> repeats_;
  std::string url_;
  std::string title_;
  Json tabs_;
  std::string last_window_;
  RefLabels labels_;
};

}  // namespace

// Walks back from the newest entry, so old ones are dropped first while the result keeps its
// original order. `first` is the index of the oldest entry shown, and so also the number omitted:
// 30 short entries show 24 and omit 6.
ShownLog shown_log_entries(const std::vector<std::string>& step_log) {
  ShownLog shown;
  std::size_t first = step_log.size();
  std::size_t total = 0;
  while (first > 0 && step_log.size() - first < kShownLogEntries) {
    // The extra 1 is the line break that follows each entry in the prompt.
    const std::size_t cost = char_count(step_log[first - 1]) + 1;
    // The newest entry is taken whatever its length, so a log that isn't empty shows at least one.
    // With lengths 20000, 9998 and 5, oldest first, the total goes 6, then 10005; the third would
    // make 30006, over 30000, so it is omitted.
    if (first < step_log.size() && total + cost > kShownLogChars) break;
    total += cost;
    --first;
  }
  shown.entries.assign(step_log.begin() + static_cast<std::ptrdiff_t>(first), step_log.end());
  shown.omitted = first;
  return shown;
}

// Has no failure to report: it returns the model's answer or, failing that, the log itself. The
// arguments are taken by value, so the coroutine owns them while it waits for the model.
Task<std::string> browser_finalize(App& app, std::string subtask, std::optional<std::string> locale,
                                   std::vector<std::string> step_log, std::string last_window) {
  std::string partial;
  for (const std::string& entry : shown_log_entries(step_log).entries) {
    if (!partial.empty()) partial += '\n';
    partial += entry;
  }
  std::string text = fmt::format("Task you were doing:\n{}\n\n", subtask);
  if (locale) text += fmt::format("User's region & currency: {}\n\n", *locale);
  text += fmt::format("Full log of what you did and observed:\n{}\n\n", partial);
  if (!unicode_trim(last_window).empty())
    text += fmt::format("Snapshot of the last page you were on when browsing stopped:\n{}\n\n",
                        truncate_with_ellipsis(last_window, kFinalWindowMaxChars));
  text += kFinalizeInstruction;

  Json messages = two_messages(kFinalizeSystem, text);
  Result<std::string> reply =
      co_await chat_completion(app, std::move(messages), std::string(kReasoningEffort));
  // A blank answer is treated like a failed call, so the caller gets the gathered observations
  // instead of an empty text.
  if (reply && !unicode_trim(*reply).empty()) co_return std::move(*reply);
  co_return fmt::format("Ran out of steps before finishing. Partial log:\n{}", partial);
}

Task<Result<BrowserOutcome>> run_browser_operator(App& app, BrowserBridge& bridge,
                                                  BrowserOperatorRequest request) {
  // Lives in this coroutine's frame until run() has finished, which it must, since run() works on
  // the object's members across its waits.
  BrowserOperator browser_operator(app, bridge, std::move(request));
  co_return co_await browser_operator.run();
}

}  // namespace kivo
