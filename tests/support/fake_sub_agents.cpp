#include "support/fake_sub_agents.h"

namespace kivo::testing {

Task<Result<std::string>> FakeDesktopOperator::desktop_operator(App& /*app*/, DesktopConfig /*config*/,
                                                                std::shared_ptr<AgentRun> /*run*/,
                                                                std::string run_id, std::string call_id,
                                                                std::string subtask) {
  std::lock_guard lock(mutex_);
  calls_.push_back({std::move(run_id), std::move(call_id), std::move(subtask)});
  // The outcome is not used up: later calls get the same one until set_outcome replaces it.
  co_return outcome_;
}

void FakeDesktopOperator::set_outcome(Result<std::string> outcome) {
  std::lock_guard lock(mutex_);
  outcome_ = std::move(outcome);
}

std::vector<FakeDesktopOperator::Call> FakeDesktopOperator::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool FakeBrowserBridge::browser_connected() {
  std::lock_guard lock(mutex_);
  // The check that brings the count to zero already answers true: after connect_after_checks(3)
  // the answers are false, false, true. A count of zero or below is never decremented.
  if (checks_until_connected_ > 0 && --checks_until_connected_ == 0) connected_ = true;
  return connected_;
}

Task<Result<Json>> FakeBrowserBridge::browser_request(App& /*app*/, std::string action, Json params) {
  std::lock_guard lock(mutex_);
  // Recorded before the failure lookup, so failed requests show up in requests() too.
  requests_.push_back(action + " " + params.dump());
  if (const auto it = failing_actions_.find(action); it != failing_actions_.end()) co_return it->second;
  co_return Json::object();
}

Task<Result<TabList>> FakeBrowserBridge::browser_list_tabs(App& /*app*/) {
  std::lock_guard lock(mutex_);
  requests_.push_back("list_tabs");
  if (tab_lists_.empty()) co_return TabList{};
  // Moved out first, because pop_front destroys the element.
  Result<TabList> tabs = std::move(tab_lists_.front());
  tab_lists_.pop_front();
  co_return tabs;
}

Task<Result<BrowserOutcome>> FakeBrowserBridge::browser_operator(
    App& /*app*/, BrowserConfig /*config*/, AllowedRoots roots, std::shared_ptr<AgentRun> /*run*/,
    std::string run_id, std::string call_id, std::string subtask, std::optional<std::string> locale) {
  std::lock_guard lock(mutex_);
  operator_calls_.push_back(
      {std::move(run_id), std::move(call_id), std::move(subtask), std::move(locale), std::move(roots)});
  co_return operator_outcome_;
}

void FakeBrowserBridge::set_connected(bool connected) {
  std::lock_guard lock(mutex_);
  connected_ = connected;
  // Drops a pending countdown, which could otherwise turn a later set_connected(false) back into
  // connected.
  checks_until_connected_ = -1;
}

void FakeBrowserBridge::connect_after_checks(int checks) {
  std::lock_guard lock(mutex_);
  connected_ = false;
  checks_until_connected_ = checks;
}

void FakeBrowserBridge::queue_tab_list(Result<TabList> tabs) {
  std::lock_guard lock(mutex_);
  tab_lists_.push_back(std::move(tabs));
}

void FakeBrowserBridge::fail_action(const std::string& action, Error error) {
  std::lock_guard lock(mutex_);
  failing_actions_.insert_or_assign(action, std::move(error));
}

void FakeBrowserBridge::set_operator_outcome(Result<BrowserOutcome> outcome) {
  std::lock_guard lock(mutex_);
  operator_outcome_ = std::move(outcome);
}

std::vector<std::string> FakeBrowserBridge::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<FakeBrowserBridge::OperatorCall> FakeBrowserBridge::operator_calls() const {
  std::lock_guard lock(mutex_);
  return operator_calls_;
}

}  // namespace kivo::testing
