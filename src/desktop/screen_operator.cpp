/*
 * Runs the screen-control loop as a coroutine that pushes captures and input onto the blocking
 * pool and awaits them there. The model gets no chat history: each request is rebuilt from the
 * system prompt, the subtask, the `log` lines and the newest screenshot, so whatever the model
 * should learn from a step must be written to `log`. Unreadable replies, denied actions and failed
 * actions are logged and the loop goes on. Only a failed screenshot or model request is returned
 * as an Error; refusals, stops, limits and completion come back as ordinary text.
 */
#include "desktop/screen_operator.h"

#include <atomic>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "agent/confirmations.h"
#include "agent/events.h"
#include "agent/own_tools.h"
#include "agent/runs.h"
#include "agent/tools/tool_args.h"
#include "desktop/desktop_actions.h"
#include "desktop/screenshot.h"
#include "llm/model_calls.h"
#include "runtime/blocking.h"
#include "util/extract_json.h"

namespace kivo {
namespace {

constexpr std::string_view kStopped = "Stopped by the user.";
constexpr std::string_view kNewInstruction =
    "The user sent a new instruction, so I stopped this screen-control task to handle it. Do not resume it "
    "unless they ask — respond to their latest message using what you already have.";

// Atomic and shared by the whole process, so concurrent runs cannot draw the same id.
std::atomic<std::uint64_t> action_counter{0};

// Why the call must end before its next screenshot or action, if it must.
std::optional<std::string> interruption(AgentRun& run) {
  // Cancellation is tested first, so it decides the text when a message is queued as well.
  if (run.cancelled()) return std::string(kStopped);
  if (has_queued_messages(run)) return std::string(kNewInstruction);
  return std::nullopt;
}

// Only the outermost message of a failure reaches the model.
Error outermost(const Error& error) {
  return Error(error.message());
}

}  // namespace

// The values are matched by position and must follow the field order of ScreenArea; swapping left
// and top would still compile but misplace the pointer.
ScreenArea screen_area(const EncodedScreenshot& shot) {
  return ScreenArea{shot.scale, shot.screen_left, shot.screen_top, shot.screen_width, shot.screen_height};
}

std::string desktop_step_text(std::string_view subtask, const std::vector<std::string>& log) {
  std::string text = fmt::format("Task: {}\n\n", subtask);
  if (log.empty()) {
    text += "This is the first step. Here is the current screen.";
    return text;
  }
  text += "Steps so far:\n";
  for (const std::string& line : log) {
    text += line;
    text += '\n';
  }
  text += "\nHere is the current screen. Decide the next action.";
  return text;
}

// The prompt states the size of the sent image, not the monitor's, because the model's coordinates
// refer to the picture it sees; screen_area later supplies what is needed to map them back.
Json desktop_step_messages(const EncodedScreenshot& shot, std::string_view text) {
  return Json::array({Json{{"role", "system"}, {"content", desktop_system_prompt(shot.width, shot.height)}},
                      vision_user_message(text, shot.image)});
}

std::string next_desktop_action_id() {
  return fmt::format("act-{}", action_counter.fetch_add(1));
}

// g++ 12 reports a mismatched operator delete for this coroutine's frame once the calls in it are inlined;
// the frame is allocated and freed by the awaitable's own pair of operators.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
Task<Result<std::string>> ScreenOperator::desktop_operator(App& app, DesktopConfig config,
                                                           std::shared_ptr<AgentRun> run, std::string run_id,
                                                           std::string call_id, std::string subtask) {
  std::string consent = fmt::format("Allow kivo to control the mouse and keyboard to: {}", subtask);
  // Consent covers the whole subtask and is obtained before the first screenshot is taken.
  if (!co_await request_confirmation(app, run_id, run, std::move(consent))) {
    co_return std::string(
        "The user did not grant screen control for this step. Do not retry it — ask them or try a non-GUI "
        "approach.");
  }

  const std::uint32_t step_limit = config.max_steps;
  const std::uint32_t max_image_edge = config.max_image_edge;
  auto platform = platform_of(app);
  std::uint32_t steps_taken = 0;
  std::vector<std::string> log;
  std::optional<std::vector<std::uint8_t>> previous_thumbnail;
  std::string last_label;
  std::uint32_t repeats = 0;

  for (;;) {
    // Tested before the step is counted: a limit of 3 runs steps 0, 1 and 2 and returns on the
    // fourth pass, and a limit of 0 returns without a screenshot. Every `continue` below leads
    // back here, so unreadable replies and denied actions use up steps too, which keeps the loop
    // finite.
    if (steps_taken >= step_limit) {
      co_return fmt::format(
          "Reached the {}-step limit for this subtask without an explicit completion; report what was "
          "accomplished.",
          config.max_steps);
    }
    const std::uint32_t step = steps_taken++;
    if (auto stop = interruption(*run)) co_return std::move(*stop);
    set_run_phase(app, *run, RunPhase::running, step);

    auto capture = [platform, max_image_edge] { return capture_and_encode(*platform, max_image_edge); };
    Result<EncodedScreenshot> shot = co_await run_blocking(std::move(capture));
    if (!shot) co_return outermost(shot.error());
    // Must be computed before the next line replaces the old thumbnail. The first step has none
    // and counts as changed.
    const bool changed = screen_changed(previous_thumbnail, shot->thumbnail);
    previous_thumbnail = shot->thumbnail;
    emit_agent_event(app, run_id,
                     AgentEvent::DesktopFrame{call_id, step, shot->width, shot->height, shot->image});

    Json messages = desktop_step_messages(*shot, desktop_step_text(subtask, log));
    Result<std::string> answer = co_await vision_completion(app, std::move(messages));
    if (!answer) co_return outermost(answer.error());

    Result<Json> parsed = extract_json(*answer);
    if (!parsed) {
      // The parser's reason goes into the log so that the model can correct its format on the next
      // step. No input was sent, so the pause is skipped.
      log.push_back(
          fmt::format("step {}: model reply could not be parsed ({})", step, parsed.error().message()));
      continue;
    }
    const Json reply = std::move(*parsed);

    if (const std::string* thought = optional_str_arg(reply, "thought"); thought && !thought->empty())
      emit_agent_event(app, run_id, AgentEvent::DesktopThought{call_id, step, *thought});

    const std::string action = str_arg_or_empty(reply, "action");
    // "ask" and "done" end the call before an action id is drawn, so neither produces an action
    // event.
    if (action == "ask") {
      const std::string* message = optional_str_arg(reply, "message");
      co_return fmt::format("The vision model needs input and stopped: {}",
                            message ? *message : std::string("I need more information."));
    }
    if (action == "done") {
      const std::string* message = optional_str_arg(reply, "message");
      co_return message ? *message : std::string("Subtask complete.");
    }

    // Drawn once per action, so that the action event and its later result event carry the same
    // id.
    const std::string action_id = next_desktop_action_id();
    const std::string label = describe_desktop_action(reply, shot->scale);

    // A "wait" neither adds to the streak nor resets it: click, wait, and the same click on an
    // unchanged screen still counts as a repeat.
    if (action != "wait") {
      // Counts repeats of one label on an unchanged screen. For identical clicks on a frozen
      // screen the first gives 0, the second 1 with a warning, the third 2, and the fourth 3,
      // which ends the call before that click is sent. A different label or a visible change
      // starts again at 0.
      repeats = label == last_label && !changed ? repeats + 1 : 0;
      last_label = label;
      if (repeats > 2) {
        co_return fmt::format(
            "No progress: '{}' was attempted {} times in a row with no visible change on screen. Aborting "
            "this subtask — the target may not react to this input, or it may not be where the coordinates "
            "point. Try a different approach (keyboard shortcuts, another target) or report the blocker to "
            "the user.",
            label, repeats + 1);
      }
      // Equality keeps this to one warning per streak. The action is still carried out; the model
      // reads the warning in the next step's request.
      if (repeats == 1) {
        log.push_back(fmt::format(
            "step {}: WARNING — the screen did not change after the previous action; repeating '{}' "
            "identically will not work. Choose different coordinates or a different method.",
            step, label));
      }
    }

    emit_agent_event(app, run_id, AgentEvent::DesktopAction{call_id, action_id, action, label});

    // The model itself can ask for approval of a single action; a missing or empty "confirm" means
    // no question.
    if (const std::string* question = optional_str_arg(reply, "confirm"); question && !question->empty()) {
      if (!co_await request_confirmation(app, run_id, run, *question)) {
        emit_agent_event(app, run_id,
                         AgentEvent::DesktopActionResult{call_id, action_id, false, "denied by user"});
        log.push_back(fmt::format("step {}: {} — DENIED by user; do not retry", step, label));
        continue;
      }
    }

    // Checked again because the model request and the question may have taken long; a stop or
    // message that arrived meanwhile prevents the action.
    if (auto stop = interruption(*run)) co_return std::move(*stop);

    // A long text is typed in pieces, and a stop or a new message ends it between two of them.
    auto act = [platform, reply, area = screen_area(*shot), run] {
      // The outer lambda holds its own copy of `run`, keeping the run alive on the blocking
      // thread; the inner one may refer to that copy because it is used during this call.
      return run_desktop_action(*platform, reply, area, [&run] { return interruption(*run).has_value(); });
    };
    Result<std::string> outcome = co_await run_blocking(std::move(act));
    if (outcome) {
      emit_agent_event(app, run_id, AgentEvent::DesktopActionResult{call_id, action_id, true, *outcome});
      log.push_back(fmt::format("step {}: {} -> {}", step, label, *outcome));
    } else {
      const std::string failure = outcome.error().message();
      emit_agent_event(app, run_id, AgentEvent::DesktopActionResult{call_id, action_id, false, failure});
      log.push_back(fmt::format("step {}: {} -> FAILED: {}", step, label, failure));
    }
    // Gives the screen time to react. Without the pause the next capture could show the old
    // picture, and a working action would count as having no effect.
    co_await sleep_for(action_pause_);
  }
}
#pragma GCC diagnostic pop

}  // namespace kivo
