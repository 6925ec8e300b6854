// One paired extension connection as the rest of the program sees it: the queue of frames that its
// writer sends, one at a time and in order, and the commands that wait for a reply on it.
//
// The session that owns the socket (bridge_server.cpp) creates it at pairing, drains the queue, routes
// the "result" frames it reads, and ends it when the socket ends. Everything here may be called from any
// thread; the two mutexes (queue and pending map) are held only to push, take, insert or remove.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "shell/json.h"

namespace kivo {

class BridgeConnection {
 public:
  using ReplySender = OneShot<Json>::Sender;
  using ReplyReceiver = OneShot<Json>::Receiver;

  // `wake` is called after a frame was queued or the queue closed, from the calling thread; it tells the
  // writer to look at the queue again.
  explicit BridgeConnection(std::function<void()> wake = {});
  BridgeConnection(const BridgeConnection&) = delete;
  BridgeConnection& operator=(const BridgeConnection&) = delete;

  // --- outgoing frames ---
  // Queues one text frame; false once the queue is closed (the frame is dropped).
  bool queue(std::string frame);
  // The writer's side: the next frame, or none when the queue is empty or closed.
  std::optional<std::string> take_frame();
  // Closes the queue: frames still queued are dropped and every later queue() fails.
  void close_queue();
  bool queue_closed() const;

  // --- commands waiting for a reply ---
  // Registers the command `id`; its reply (the whole "result" object) arrives through the returned
  // receiver, created on `executor`. The receiver sees `closed` when the connection ends first.
  ReplyReceiver expect_reply(const std::string& id, const Executor& executor);
  // Forgets the command `id` (after its time-out or a failure to queue); a later reply finds nothing.
  void forget(const std::string& id);
  // Hands `reply` to the command `id` and forgets it; false when no command of that id waits.
  bool deliver(const std::string& id, Json reply);
  // Drops every waiting command, so that each fails at once with its closed-connection message.
  void fail_pending();
  std::size_t pending_count() const;

 private:
  std::function<void()> wake_;

  mutable std::mutex queue_mutex_;
  std::deque<std::string> frames_;
  bool closed_ = false;

  mutable std::mutex pending_mutex_;
  std::unordered_map<std::string, ReplySender> pending_;
};

}  // namespace kivo
