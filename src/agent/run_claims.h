// The run limit and the claims that enforce it. A request that will start a run claims its run id in
// AgentState before it announces anything; the claim is checked against the registered runs and the other
// claims in one critical section, and start_run turns it into the registration in another, so at most
// kMaxRegisteredRuns runs are ever registered, however many requests arrive at once. A claim on an id
// also keeps a second request for the same id waiting until the first has registered its run or given up.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_state.h"
#include "util/error.h"

namespace kivo {

// A new request is refused while this many runs are registered (an ended run stays registered a few
// seconds) or admitted.
inline constexpr std::size_t kMaxRegisteredRuns = 4;

// "already running 4 agents — wait for one to finish"
Error run_limit_error();

// One request's claim on a run id. Dropping it ends the claim and wakes the requests waiting for the id,
// unless start_run has registered a run under the id meanwhile (which ends the claim itself).
class ClaimHandle {
 public:
  ClaimHandle(std::shared_ptr<AgentState> state, std::string run_id, std::shared_ptr<RunClaim> claim);
  ClaimHandle(ClaimHandle&& other) noexcept = default;
  ClaimHandle& operator=(ClaimHandle&&) = delete;
  ClaimHandle(const ClaimHandle&) = delete;
  ClaimHandle& operator=(const ClaimHandle&) = delete;
  ~ClaimHandle();

  const std::string& run_id() const { return run_id_; }
  const std::shared_ptr<RunClaim>& claim() const { return claim_; }

 private:
  std::shared_ptr<AgentState> state_;
  std::string run_id_;
  std::shared_ptr<RunClaim> claim_;
};

// Registered runs plus counted claims on ids that are not registered. Callers hold `claims` and `runs`.
std::size_t places_taken(const std::map<std::string, std::shared_ptr<RunClaim>>& claims,
                         const std::map<std::string, std::shared_ptr<AgentRun>>& runs);

// Admits a new run: a counted claim on a fresh run id (uuid_v4), or none when the limit is reached.
std::optional<ClaimHandle> claim_new_run(const std::shared_ptr<AgentState>& state);

// Makes the claim of a resumed run count toward the limit. Refused (false) when the id is not registered
// and the limit is reached; an id still registered is never refused, as the new run takes its place.
bool count_resumed_claim(AgentState& state, const ClaimHandle& handle);

// Ends the claim on `run_id` as its run is registered; called by start_run under `claims`.
void end_claim_on_registration(std::map<std::string, std::shared_ptr<RunClaim>>& claims,
                               const std::string& run_id, std::vector<OneShot<bool>::Sender>& woken);

}  // namespace kivo
