// Commands to the paired extension: one command frame out, one reply back, matched by id, so any number
// may be in flight on one connection and their replies may come back in any order.
//
// The browser operator and the agent loop reach these through `BrowserBridge` (browser_bridge.h); code
// of this subsystem may call them directly.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "browser/bridge_connection.h"
#include "browser/browser_state.h"
#include "browser/tab_list.h"
#include "runtime/runtime.h"
#include "util/error.h"
#include "util/json.h"
#include "util/time.h"

namespace kivo {

inline constexpr std::string_view kNoBrowserConnected =
    "No browser is connected. Ask the user to install the kivo browser extension and pair it in Settings → "
    "Browser, then retry.";

// Sends the command `action` with `params` (a JSON object, as the caller gives it) on `connection` and
// waits for its reply for at most `timeout` from the moment its frame was queued. Returns the reply's
// "data" (null when missing) when its "ok" is true; fails with the reply's "error" string (else "browser
// action failed"), "browser connection lost" (the connection's writer has stopped), "browser connection
// closed before it answered '{action}'" (the connection ended first: at once, not after the time-out) or
// "browser action '{action}' timed out after {seconds}s". A failed command leaves nothing pending; a late
// reply is ignored. The command stays bound to `connection` even when a newer extension pairs meanwhile.
Task<Result<Json>> send_bridge_command(std::shared_ptr<BridgeConnection> connection, std::string action,
                                       Json params, Clock::duration timeout);

// The same on the connection in the slot of `state`, with the state's request time-out. Fails at once
// with kNoBrowserConnected, sending nothing, when no extension is paired.
Task<Result<Json>> browser_request(BrowserState& state, std::string action, Json params);

// "list_tabs" with an empty params object: the tabs of the reply's data (tab_list_of, bridge_frames.h),
// or the failure of the request.
Task<Result<TabList>> browser_list_tabs(BrowserState& state);

}  // namespace kivo
