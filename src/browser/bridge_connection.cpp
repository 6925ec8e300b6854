#include "browser/bridge_connection.h"

#include <utility>
#include <vector>

namespace kivo {

BridgeConnection::BridgeConnection(std::function<void()> wake) : wake_(std::move(wake)) {}

bool BridgeConnection::queue(std::string frame) {
  {
    std::lock_guard lock(queue_mutex_);
    if (closed_) return false;
    frames_.push_back(std::move(frame));
  }
  if (wake_) wake_();
  return true;
}

std::optional<std::string> BridgeConnection::take_frame() {
  std::lock_guard lock(queue_mutex_);
  if (closed_ || frames_.empty()) return std::nullopt;
  std::string frame = std::move(frames_.front());
  frames_.pop_front();
  return frame;
}

void BridgeConnection::close_queue() {
  {
    std::lock_guard lock(queue_mutex_);
    if (closed_) return;
    closed_ = true;
    frames_.clear();
  }
  if (wake_) wake_();
}

bool BridgeConnection::queue_closed() const {
  std::lock_guard lock(queue_mutex_);
  return closed_;
}

BridgeConnection::ReplyReceiver BridgeConnection::expect_reply(const std::string& id,
                                                               const Executor& executor) {
  auto [sender, receiver] = OneShot<Json>::make(executor);
  std::lock_guard lock(pending_mutex_);
  pending_.insert_or_assign(id, std::move(sender));
  return std::move(receiver);
}

void BridgeConnection::forget(const std::string& id) {
  ReplySender dropped;  // closed after the lock is released
  std::lock_guard lock(pending_mutex_);
  const auto it = pending_.find(id);
  if (it == pending_.end()) return;
  dropped = std::move(it->second);
  pending_.erase(it);
}

bool BridgeConnection::deliver(const std::string& id, Json reply) {
  ReplySender sender;
  {
    std::lock_guard lock(pending_mutex_);
    const auto it = pending_.find(id);
    if (it == pending_.end()) return false;
    sender = std::move(it->second);
    pending_.erase(it);
  }
  (void)sender.send(std::move(reply));
  return true;
}

void BridgeConnection::fail_pending() {
  std::vector<ReplySender> dropped;
  {
    std::lock_guard lock(pending_mutex_);
    dropped.reserve(pending_.size());
    for (auto& [id, sender] : pending_)
      dropped.push_back(std::move(sender));
    pending_.clear();
  }
  // Leaving scope closes each channel: every waiting command wakes with `closed`.
}

std::size_t BridgeConnection::pending_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_.size();
}

}  // namespace kivo
