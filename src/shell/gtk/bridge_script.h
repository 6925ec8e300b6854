// The script the shell injects into each page before the page's own scripts: the global `window.__KIVO__`
// (see README.md) over the one message channel to native code.
#pragma once

#include <string>
#include <string_view>

namespace kivo {

// The name of the script message handler (`window.webkit.messageHandlers.<name>`).
inline constexpr const char* kBridgeHandlerName = "kivo";

// The bridge script for a page of the window `label`.
std::string bridge_script(std::string_view label);

}  // namespace kivo
