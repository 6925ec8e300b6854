// The addresses the browser may be sent to: web pages only. A local file (file:), the browser's own pages
// and scripts (chrome:, javascript:, data:, ...) would let the agent read what the user's folders do not
// allow, or run code outside any page; they are refused before anything reaches the browser.
#pragma once

#include <string_view>

#include "util/error.h"

namespace kivo {

// Succeeds for an http or https address, and for one without a scheme that the extension completes to a
// web address ("example.com/a", "//example.com", "localhost:8080"); fails for any other scheme with
// "only web addresses (http:// or https://) can be opened, not \"{url}\"".
Status check_web_address(std::string_view url);

}  // namespace kivo
