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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/runtime.h"
#include "util/json.h"

namespace kivo {

class BridgeConnection {
 public:
  // Where one command's outcome arrives, once: the reply object with no error, or an error code
  // (asio::error::connection_aborted when the connection ended first; the waiting command may put
  // asio::error::timed_out in itself). Whatever comes first wins; later sends find it full.
  using ReplyChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Json)>;

  // `executor` is the connection's strand, on which its reader and writer run; `wake` is called after a
  // frame was queued or the queue closed, from the calling thread; it tells the writer to look at the
  // queue again.
  BridgeConnection(Executor executor, std::function<void()> wake);

  // The connection's strand, on which the reply channels are created.
  const Executor& executor() const { return executor_; }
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
  // Registers the command `id`; its reply (the whole "result" object) arrives through the returned channel.
  std::shared_ptr<ReplyChannel> expect_reply(const std::string& id);
  // Forgets the command `id` (it has its outcome, or gave up); a later reply finds nothing.
  void forget(const std::string& id);
  // Hands `reply` to the command `id` and forgets it; false when no command of that id waits.
  bool deliver(const std::string& id, Json reply);
  // Ends every waiting command at once (connection_aborted) and forgets them all.
  void fail_pending();
  std::size_t pending_count() const;

 private:
  Executor executor_;
  std::function<void()> wake_;

  mutable std::mutex queue_mutex_;
  std::deque<std::string> frames_;
  bool closed_ = false;

  mutable std::mutex pending_mutex_;
  std::unordered_map<std::string, std::shared_ptr<ReplyChannel>> pending_;
};

}  // namespace kivo
