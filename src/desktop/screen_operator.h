// The screen-control sub-agent: after the user's consent it repeats one step (a screenshot shown to the
// vision model with the subtask and the log of the earlier steps, one action back, carried out with
// synthesized input) until the model is done or asks, the step limit is reached, the user cancels or
// writes, the same action keeps having no visible effect, or a screenshot or a model request fails.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop_actions.h"
#include "desktop/desktop_operator.h"
#include "desktop/screenshot.h"
#include "util/json.h"
#include "util/time.h"

namespace kivo {

// The pause after each executed action, before the next screenshot.
inline constexpr Clock::duration kDesktopActionPause = std::chrono::milliseconds(600);

// Where the sent image of `shot` lies on the screen, for carrying out the model's action.
ScreenArea screen_area(const EncodedScreenshot& shot);

// The user text of one step: the subtask, then the step log (or the note that this is the first step).
std::string desktop_step_text(std::string_view subtask, const std::vector<std::string>& log);

// The two messages of one step's request: the system prompt for the sent size, and the user text with
// the screenshot.
Json desktop_step_messages(const EncodedScreenshot& shot, std::string_view text);

// "act-{n}", n from one process-wide counter starting at 0.
std::string next_desktop_action_id();

class ScreenOperator : public DesktopOperator {
 public:
  explicit ScreenOperator(Clock::duration action_pause = kDesktopActionPause) : action_pause_(action_pause) {}

  Task<Result<std::string>> desktop_operator(App& app, DesktopConfig config, std::shared_ptr<AgentRun> run,
                                             std::string run_id, std::string call_id,
                                             std::string subtask) override;

 private:
  Clock::duration action_pause_;
};

}  // namespace kivo
