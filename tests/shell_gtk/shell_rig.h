// The shell under test: one GtkShell per test process (under its own Xvfb) with the test page's assets, the
// manifest's windows plus two more ("extra", "spare") outside the capability grant, a recording opener and
// an IPC handler with a few test commands:
//   echo {..}               -> the arguments, synchronously
//   later {ms, value}       -> value, replied from another thread after ms
//   fail {message}          -> rejected with message
//   stream {count, onEvent} -> count channel messages {"i": n} from another thread, then "done"
//   where                   -> the calling window's label
//   on_main                 -> whether the handler ran on the main thread
//   drop                    -> never replied
//   hold {onEvent}          -> "held"; the channel is kept (held_channel())
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "manifest/asset_table.h"
#include "shell/ipc.h"
#include "support/eventually.h"
#include "support/gtk_rig.h"

namespace kivo::testing {

// Generated from tests/shell_gtk/page.
const AssetTable& test_page_assets();

class ShellUnderTest {
 public:
  virtual ~ShellUnderTest() = default;
  virtual GtkRig& rig() = 0;
  GtkShell& shell() { return rig().shell(); }

  virtual std::vector<std::string> opened_urls() const = 0;
  // Window events the handler saw, as "label:kind" (kind: close, focused, focus_lost).
  virtual std::vector<std::string> window_events() const = 0;
  // Whether each window was visible when the loop started.
  virtual std::map<std::string, bool> visible_at_start() const = 0;
  // The channel of the last "hold" call, or null.
  virtual std::shared_ptr<IpcChannel> held_channel() const = 0;
};

// Started on first use; stopped when the test program ends.
ShellUnderTest& shell_under_test();

}  // namespace kivo::testing
