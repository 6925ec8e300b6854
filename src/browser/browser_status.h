// The pairing status the settings screen shows: whether an extension is paired now, with the pairing
// token and port of the current settings (the running server keeps the ones it started with).
#pragma once

#include <cstdint>
#include <string>

#include "browser/browser_state.h"
#include "settings/config_state.h"
#include "util/json.h"

namespace kivo {

struct BrowserStatus {
  bool connected = false;
  std::string token;
  std::uint16_t port = 0;

  bool operator==(const BrowserStatus&) const = default;
};

// {"connected", "token", "port"}, in this order.
void to_json(OrderedJson& json, const BrowserStatus& status);

// The reply of the `browser_status` command.
BrowserStatus browser_status(const ConfigState& settings, const BrowserState& browser);

}  // namespace kivo
