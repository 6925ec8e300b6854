/*
 * Guards one connection slot with a mutex and sends the status event inside the same critical
 * section as the change it reports.
 */
#include "browser/browser_state.h"

#include <utility>

#include "context/app.h"

namespace kivo {

std::shared_ptr<BridgeConnection> BrowserState::connection() const {
  std::lock_guard lock(connection_mutex_);
  return connection_;
}

void BrowserState::hold_connection(App& app, std::shared_ptr<BridgeConnection> connection) {
  std::shared_ptr<BridgeConnection> replaced;  // let go of after the lock
  std::lock_guard lock(connection_mutex_);
  replaced = std::exchange(connection_, std::move(connection));
  app.emit(kBrowserStatusEvent, true);
}

bool BrowserState::release_connection(App& app, const BridgeConnection& ended) {
  // Declared before the guard and so destroyed after it: a last reference dies with the mutex
  // free.
  std::shared_ptr<BridgeConnection> released;
  std::lock_guard lock(connection_mutex_);
  // Compares addresses, so a connection that was already replaced cannot empty its successor's
  // slot.
  if (connection_.get() != &ended) return false;
  released = std::move(connection_);
  connection_.reset();
  app.emit(kBrowserStatusEvent, false);
  return true;
}

bool browser_connected(const BrowserState& state) {
  return state.connection() != nullptr;
}

}  // namespace kivo
