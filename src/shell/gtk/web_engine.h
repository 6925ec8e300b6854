// The web engine as the application's own pages need it: an app, not a browser. One web context for all
// windows (a document viewer's cache, memory given back under pressure) and one set of page settings (no
// page cache, plugins, WebGL, media or speech; no accelerated compositing where rendering is in software).
#pragma once

#include <string>

#include <webkit2/webkit2.h>

namespace kivo {

// Whether the pages render in software: no GPU render node that this user can open under `dri_folder`
// (/dev/dri), or Mesa told to render in software. Compositing on the GPU then only costs memory and time.
bool renders_in_software(const std::string& dri_folder = "/dev/dri");

// A new web context (the caller owns it); sets the network process's memory pressure settings on first use.
WebKitWebContext* new_app_web_context();

// New page settings for every window (the caller owns them).
WebKitSettings* new_app_web_settings(bool software_rendering);

}  // namespace kivo
