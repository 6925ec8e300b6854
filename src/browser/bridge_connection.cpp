/*
 * Hands frames from any thread to one writer and brings each reply back to the command that waits
 * for it. A command registers its id before its frame is queued, so even a very fast reply finds
 * its channel; the reader then delivers by that id. The queue and the pending map have separate
 * locks, and ending a connection takes both close_queue and fail_pending, since neither touches
 * the other's state.
 */
#include "browser/bridge_connection.h"

#include <utility>
#include <vector>

namespace kivo {

BridgeConnection::BridgeConnection(Executor executor, std::function<void()> wake)
    : executor_(std::move(executor)), wake_(std::move(wake)) {}

bool BridgeConnection::queue(std::string frame) {
  {
    std::lock_guard lock(queue_mutex_);
    if (closed_) return false;
    frames_.push_back(std::move(frame));
  }
  // Called with the lock released, so a wake function may itself use the queue without deadlock.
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

std::shared_ptr<BridgeConnection::ReplyChannel> BridgeConnection::expect_reply(const std::string& id) {
  // Capacity 1 lets an outcome be stored before the waiter starts to receive.
  auto channel = std::make_shared<ReplyChannel>(executor_, 1);
  std::lock_guard lock(pending_mutex_);
  pending_.insert_or_assign(id, channel);
  return channel;
}

void BridgeConnection::forget(const std::string& id) {
  std::lock_guard lock(pending_mutex_);
  pending_.erase(id);
}

bool BridgeConnection::deliver(const std::string& id, Json reply) {
  std::shared_ptr<ReplyChannel> channel;
  {
    std::lock_guard lock(pending_mutex_);
    const auto it = pending_.find(id);
    if (it == pending_.end()) return false;
    channel = std::move(it->second);
    // Erased under the same lock as the lookup, so a duplicate reply finds nothing and returns
    // false.
    pending_.erase(it);
  }
  (void)channel->try_send(boost::system::error_code{}, std::move(reply));
  return true;
}

void BridgeConnection::fail_pending() {
  std::vector<std::shared_ptr<ReplyChannel>> ended;
  {
    std::lock_guard lock(pending_mutex_);
    ended.reserve(pending_.size());
    for (auto& [id, channel] : pending_)
      ended.push_back(std::move(channel));
    pending_.clear();
  }
  for (const auto& channel : ended)
    (void)channel->try_send(asio::error::connection_aborted, Json());
}

std::size_t BridgeConnection::pending_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_.size();
}

}  // namespace kivo
