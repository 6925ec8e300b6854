// How the browser operator describes its actions: the label kept in the model's step log, the activity the
// user sees while the action runs, and the observation (for the model) and summary (for the user) of a
// successful action's reply. All are pure; reads and JSON results are cut to 4,000 characters.
#pragma once

#include <string>
#include <string_view>

#include "browser/page_text.h"
#include "util/json.h"

namespace kivo {

// What the step log and the user are told of one successful action.
struct ActionResultText {
  std::string observation;
  std::string summary;
};

// "click e4", "type \"hello\" into e3", "navigate → https://…": refs as written.
std::string describe_browser_action(const Json& action);

// "Clicking the “Search” button", "Opening host", ... ("Working" for an unknown action).
std::string browser_activity_label(const Json& action, const RefLabels& labels);

// The observation and summary of the reply data of a successful action named `name`.
ActionResultText summarize_browser_result(std::string_view name, const Json& data);

}  // namespace kivo
