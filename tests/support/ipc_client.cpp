/*
 * Turns a command into an IpcRequest whose callbacks write into one State, then lets the test wait
 * on that State. The reply closure, the channels and the PendingCall share its ownership, so a
 * reply that arrives after the test gave up still has somewhere to go.
 */
#include "support/ipc_client.h"

#include <condition_variable>
#include <mutex>

namespace kivo::testing {

struct PendingCall::State {
  std::mutex mutex;
  std::condition_variable changed;
  IpcOutcome outcome;
  bool channels_closed = false;
};

namespace {

class RecordingChannel : public IpcChannel {
 public:
  RecordingChannel(std::uint64_t id, std::shared_ptr<PendingCall::State> state)
      : id_(id), state_(std::move(state)) {}
  std::uint64_t id() const override { return id_; }
  void send(const OrderedJson& message) override {
    std::lock_guard lock(state_->mutex);
    // Messages sent after close_channels are dropped silently.
    if (!state_->channels_closed) state_->outcome.channel_messages.emplace_back(id_, message);
  }
  bool is_open() const override {
    std::lock_guard lock(state_->mutex);
    return !state_->channels_closed;
  }

 private:
  std::uint64_t id_;
  std::shared_ptr<PendingCall::State> state_;
};

}  // namespace

PendingCall send_call(FakeShell& shell, std::string command, Json args, std::string window) {
  auto state = std::make_shared<PendingCall::State>();
  IpcRequest request;
  request.window_label = std::move(window);
  request.command = std::move(command);
  request.args = std::move(args);
  request.open_channel = [state](std::uint64_t id) { return std::make_shared<RecordingChannel>(id, state); };
  request.reply = [state](Result<OrderedJson> result) {
    {
      std::lock_guard lock(state->mutex);
      // Only the first reply is kept; later ones just raise the count, so a test can detect a
      // double reply.
      if (state->outcome.replies++ == 0) state->outcome.reply = std::move(result);
    }
    state->changed.notify_all();
  };
  shell.send_ipc(std::move(request));
  return PendingCall{state};
}

IpcOutcome PendingCall::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state->mutex);
  // The predicate also covers a reply that came before the wait. On timeout the outcome still
  // holds its initial "no reply" error, plus any channel messages so far.
  state->changed.wait_for(lock, timeout, [&] { return state->outcome.replies > 0; });
  return state->outcome;
}

bool PendingCall::replied() const {
  std::lock_guard lock(state->mutex);
  return state->outcome.replies > 0;
}

void PendingCall::close_channels() {
  std::lock_guard lock(state->mutex);
  state->channels_closed = true;
}

// Channel messages sent after the reply can be missing here; keep the PendingCall from send_call
// to collect them.
IpcOutcome invoke(FakeShell& shell, std::string command, Json args, std::string window) {
  return send_call(shell, std::move(command), std::move(args), std::move(window)).wait();
}

}  // namespace kivo::testing
