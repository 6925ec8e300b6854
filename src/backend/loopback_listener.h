// The sign-in listener: HTTP/1.1 on 127.0.0.1 at a port the system picks, open while a sign-in waits for
// the browser to come back.
//
// Every accepted connection is a session of its own, so a connection that stays idle (a browser's
// speculative connection, say) never holds up the one that brings the callback. A session reads its
// request up to the end of the head (at most 8192 bytes), answers it with a redirect or "not found", or
// with nothing when the peer sent nothing, and closes. The listener and all its sessions run on one strand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/runtime.h"
#include "util/error.h"
#include "util/time.h"

namespace kivo {

inline constexpr std::size_t kLoopbackReadLimit = 8192;
inline constexpr std::string_view kSignInTimedOut = "Sign-in timed out — please try again.";

// What the browser brought back: the state to check and the code to trade for tokens.
struct SignInCallback {
  std::string state;
  std::string code;
};

class LoopbackListener {
 public:
  // Binds 127.0.0.1 at port 0 and listens. Fails with "could not open a local port for sign-in: {}".
  static Result<std::unique_ptr<LoopbackListener>> open(const Executor& executor);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // The port the system chose, or the system's error text.
  Result<std::uint16_t> port() const;

  // Serves connections until one brings a callback with a state and a code, or an "error" (redirected to
  // `website_base`'s result page first); fails with "Sign-in timed out — please try again." once `deadline`
  // passes, or with "sign-in listener failed: {}" when accepting fails. The listener and every connection
  // still open are closed before it returns. Call it once.
  Task<Result<SignInCallback>> wait_for_callback(Clock::time_point deadline, std::string website_base);

  // A function that ends the wait (or the wait still to come) with the error it is given, unless the wait
  // has ended already. It may be called from any thread, also after this listener is gone.
  std::function<void(Error)> failer() const;

  struct Shared;

 private:
  explicit LoopbackListener(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace kivo
