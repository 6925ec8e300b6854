// The application's own origin: pages and assets are served from the embedded asset table through the
// custom scheme "kivo" ("kivo://localhost/index.html"), every response with the content security policy.
#pragma once

#include <string>
#include <string_view>

#include "manifest/asset_table.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace kivo {

inline constexpr const char* kAppScheme = "kivo";
inline constexpr const char* kAppHost = "localhost";

// "kivo://localhost/<page>".
std::string app_url(std::string_view page);
// Whether `url` belongs to the application's own origin (scheme "kivo", host "localhost", no port).
bool is_app_url(std::string_view url);

// Serves `assets` to the web views of `context`. Both must outlive the context.
void register_app_scheme(WebKitWebContext* context, const AssetTable& assets, const std::string& policy);

}  // namespace kivo
