/*
 * Admits runs by counting registered runs and claims together while both maps are locked. A claim
 * sits in the shared map and in its handle, and ends either when the handle is destroyed or when
 * the run is registered. Where both locks are needed, `claims` is taken before `runs`; keep that
 * order to avoid deadlock.
 */
#include "agent/run_claims.h"

#include <fmt/format.h>

#include "util/text.h"

namespace kivo {

Error run_limit_error() {
  return make_error("already running {} agents — wait for one to finish", kMaxRegisteredRuns);
}

ClaimHandle::ClaimHandle(std::shared_ptr<AgentState> state, std::string run_id,
                         std::shared_ptr<RunClaim> claim)
    : state_(std::move(state)), run_id_(std::move(run_id)), claim_(std::move(claim)) {}

ClaimHandle::~ClaimHandle() {
  if (!state_ || !claim_) return;  // moved from
  std::vector<OneShot<bool>::Sender> woken;
  {
    auto claims = state_->claims.lock();
    const auto it = claims->find(run_id_);
    // Gone, or another request's claim: start_run registered the run and ended this one.
    if (it == claims->end() || it->second != claim_) return;
    woken = std::move(it->second->waiters);
    claims->erase(it);
  }
  // `woken` is dropped here, outside the lock: each waiter sees its one-shot closed.
}

std::size_t places_taken(const std::map<std::string, std::shared_ptr<RunClaim>>& claims,
                         const std::map<std::string, std::shared_ptr<AgentRun>>& runs) {
  // An id that is both registered and claimed counts once: two runs, a counted claim on one of
  // them and another on a new id make 3.
  std::size_t taken = runs.size();
  for (const auto& [id, claim] : claims)
    if (claim->counted && !runs.contains(id)) ++taken;
  return taken;
}

std::optional<ClaimHandle> claim_new_run(const std::shared_ptr<AgentState>& state) {
  auto claim = std::make_shared<RunClaim>();
  claim->counted = true;
  std::string run_id;
  {
    auto claims = state->claims.lock();
    {
      auto runs = state->runs.lock();
      // `claims` stays locked from this check to the insertion below, so two requests can't both
      // take the last place.
      if (places_taken(*claims, *runs) >= kMaxRegisteredRuns) return std::nullopt;
    }
    do {
      run_id = uuid_v4();
    } while (claims->contains(run_id));
    claims->emplace(run_id, claim);
  }
  return ClaimHandle(state, std::move(run_id), std::move(claim));
}

bool count_resumed_claim(AgentState& state, const ClaimHandle& handle) {
  auto claims = state.claims.lock();
  const auto it = claims->find(handle.run_id());
  if (it == claims->end() || it->second != handle.claim()) return false;  // not while the handle lives
  auto runs = state.runs.lock();
  // A registered id skips the limit because its run already holds the place that the resumed run
  // takes over.
  if (!runs->contains(handle.run_id()) && places_taken(*claims, *runs) >= kMaxRegisteredRuns) return false;
  it->second->counted = true;
  return true;
}

void end_claim_on_registration(std::map<std::string, std::shared_ptr<RunClaim>>& claims,
                               const std::string& run_id, std::vector<OneShot<bool>::Sender>& woken) {
  // The senders go to the caller, which can drop them after releasing `claims`; without a claim,
  // `woken` is left as it was.
  auto node = claims.extract(run_id);
  if (!node.empty()) woken = std::move(node.mapped()->waiters);
}

}  // namespace kivo
