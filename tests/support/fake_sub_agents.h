// Recording fakes of the two sub-agents the agent's own tools hand work to: the screen-control operator
// and the browser bridge with its operator. Results are scripted; every call is recorded.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser_bridge.h"
#include "desktop/desktop_operator.h"

namespace kivo::testing {

class FakeDesktopOperator : public DesktopOperator {
 public:
  struct Call {
    std::string run_id;
    std::string call_id;
    std::string subtask;
  };

  Task<Result<std::string>> desktop_operator(App& app, DesktopConfig config, std::shared_ptr<AgentRun> run,
                                             std::string run_id, std::string call_id,
                                             std::string subtask) override;

  void set_outcome(Result<std::string> outcome);
  std::vector<Call> calls() const;

 private:
  mutable std::mutex mutex_;
  Result<std::string> outcome_ = std::string("done on screen");
  std::vector<Call> calls_;
};

class FakeBrowserBridge : public BrowserBridge {
 public:
  struct OperatorCall {
    std::string run_id;
    std::string call_id;
    std::string subtask;
    std::optional<std::string> locale;
    AllowedRoots roots;
  };

  bool browser_connected() override;
  Task<Result<Json>> browser_request(App& app, std::string action, Json params) override;
  Task<Result<TabList>> browser_list_tabs(App& app) override;
  Task<Result<BrowserOutcome>> browser_operator(App& app, BrowserConfig config, AllowedRoots roots,
                                                std::shared_ptr<AgentRun> run, std::string run_id,
                                                std::string call_id, std::string subtask,
                                                std::optional<std::string> locale) override;

  // Connected from the start, or only once browser_connected() has been asked `checks` more times.
  void set_connected(bool connected);
  void connect_after_checks(int checks);
  // The answers of the next listings, in order; once they are used up a listing gives no tabs.
  void queue_tab_list(Result<TabList> tabs);
  // Every request of `action` fails with `error`.
  void fail_action(const std::string& action, Error error);
  void set_operator_outcome(Result<BrowserOutcome> outcome);

  // Every request and listing, as "list_tabs" or "{action} {params as compact JSON}".
  std::vector<std::string> requests() const;
  std::vector<OperatorCall> operator_calls() const;

 private:
  mutable std::mutex mutex_;
  bool connected_ = true;
  int checks_until_connected_ = -1;
  std::deque<Result<TabList>> tab_lists_;
  std::map<std::string, Error> failing_actions_;
  Result<BrowserOutcome> operator_outcome_ = BrowserOutcome{"done in the browser", false};
  std::vector<std::string> requests_;
  std::vector<OperatorCall> operator_calls_;
};

}  // namespace kivo::testing
