/*
 * Joins the token and port read from the settings with a separate look at the connection slot.
 */
#include "browser/browser_status.h"

namespace kivo {

void to_json(OrderedJson& json, const BrowserStatus& status) {
  json = OrderedJson::object();
  json["connected"] = status.connected;
  json["token"] = status.token;
  json["port"] = status.port;
}

BrowserStatus browser_status(const ConfigState& settings, const BrowserState& browser) {
  BrowserStatus status = settings.read([](const AppConfig& config) {
    // False is a placeholder until the slot is asked below.
    return BrowserStatus{false, config.browser.token, config.browser.port};
  });
  status.connected = browser_connected(browser);
  return status;
}

}  // namespace kivo
