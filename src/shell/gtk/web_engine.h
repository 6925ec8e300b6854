// The web engine as the application's own pages need it: an app, not a browser. One web context for all
// windows (a document viewer's cache, memory given back under pressure) and one set of page settings (no
// page cache, plugins, WebGL, media or speech; no accelerated compositing where rendering is in software).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

namespace kivo {

// Whether the pages render in software: no GPU render node that this user can open under `dri_folder`
// (/dev/dri), or Mesa told to render in software. Compositing on the GPU then only costs memory and time.
bool renders_in_software(const std::string& dri_folder = "/dev/dri");

// Called once before GTK and WebKit start. When the pages render in software, WebKit is told not to set up
// compositing at all, nor to look for a DMA-BUF renderer or a GPU render node: the native process then
// loads no software GL stack, which costs it a fifth of a second on the main thread before the first frame
// and about 50 MB. A value the user set is kept.
void prepare_web_engine(bool software_rendering);

// Environment variables set for as long as the object lives, each only where the user has not set it,
// and removed again at the end: read by GTK or WebKit while they start, and not inherited by the programs
// kivo starts later.
class StartupEnvironment {
 public:
  using Values = std::vector<std::pair<const char*, const char*>>;  // name, value

  explicit StartupEnvironment(Values values);
  ~StartupEnvironment();
  StartupEnvironment(const StartupEnvironment&) = delete;
  StartupEnvironment& operator=(const StartupEnvironment&) = delete;

 private:
  std::vector<const char*> set_;  // the variables set here
};

// Held around gtk_init when the pages render in software: GDK opens no GL on the display (on X11 it
// otherwise loads the software GL stack at once to pick its visuals).
class NoGdkGl : public StartupEnvironment {
 public:
  explicit NoGdkGl(bool software_rendering);
};

// Held while the web processes start (they take the environment of their start): the JavaScript engine in
// them runs the pages' code in its interpreter and first compiler tier only. The optimizing tiers pay off
// for long computations, which the app's pages do not have, and their compilers and code hold about 12 MB
// after an agent run.
class NoOptimizingJit : public StartupEnvironment {
 public:
  NoOptimizingJit();
};

// A new web context (the caller owns it); sets the network process's memory pressure settings on first use.
WebKitWebContext* new_app_web_context();

// New page settings for every window (the caller owns them).
WebKitSettings* new_app_web_settings(bool software_rendering);

}  // namespace kivo
