// The browser bridge's managed state. It holds the browser-control lock, which one run holds for the
// whole of a browser hand-off so that one run at a time drives the browser.
#pragma once

#include "runtime/permit_lock.h"

namespace kivo {

struct BrowserState {
  PermitLock browser_lock;
};

}  // namespace kivo
