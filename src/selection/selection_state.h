// The captured selection: the record the popover reads, the state that keeps the last one (and lets one
// capture run at a time), and the capture itself over the platform's selection and clipboard operations.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "util/json.h"

namespace kivo {

// The most of a selection that is kept, in bytes of UTF-8; a longer one is cut at a character boundary.
inline constexpr std::size_t kMaxSelectionBytes = 32768;

// The captured selection as the popover reads it (key order fixed). The empty record: no text, no error,
// nothing may be replaced.
struct SelectionRecord {
  std::string text;
  std::optional<std::string> error;
  // Whether a result may be pasted over the selection: true for every capture whose text was kept whole
  // (or that found nothing to keep); false in the empty record and for a selection that was cut, which
  // is never replaced in place.
  bool supports_replace = false;
  std::optional<std::string> office_app;  // "word" or "excel"
  bool operator==(const SelectionRecord&) const = default;
};

void to_json(OrderedJson& out, const SelectionRecord& record);

// Where a capture took its text from.
enum class CaptureSource {
  none,              // nothing was taken (nothing selected, a failure)
  window_selection,  // the focused window's own selection, read without keys or the clipboard
  copy_keystroke,    // Control+Insert through the clipboard
};

// What one capture found: the record, the window that had the focus (and holds the selection), which a
// later paste must find in front again, and where the text came from.
struct CapturedSelection {
  SelectionRecord record;
  std::optional<FocusedWindow> window;
  CaptureSource source = CaptureSource::none;
};

// The last captured selection, and the turns of captures: one runs at a time.
class SelectionState {
 public:
  void reset() { set(CapturedSelection{}); }
  void set(CapturedSelection captured) {
    std::lock_guard lock(mutex_);
    current_ = std::move(captured);
  }
  SelectionRecord record() const {
    std::lock_guard lock(mutex_);
    return current_.record;
  }
  CapturedSelection captured() const {
    std::lock_guard lock(mutex_);
    return current_;
  }
  // The last capture that was shown in the popover (a trigger does not reset it).
  void published(CapturedSelection captured) {
    std::lock_guard lock(mutex_);
    current_ = captured;
    shown_ = std::move(captured);
  }
  CapturedSelection shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  // A trigger asks for a capture: true when it may start one now. While one runs, false: the trigger is
  // noted, and the capture under way is followed by another.
  bool begin_capture() {
    std::lock_guard lock(mutex_);
    if (capturing_) {
      again_ = true;
      return false;
    }
    capturing_ = true;
    return true;
  }
  // The capture under way has its result: true when a trigger came meanwhile, so that another capture
  // must run now (the turn stays taken, and this result is not shown); false ends the turn.
  bool end_capture() {
    std::lock_guard lock(mutex_);
    if (again_) {
      again_ = false;
      return true;
    }
    capturing_ = false;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  CapturedSelection current_;
  CapturedSelection shown_;
  bool capturing_ = false;
  bool again_ = false;
};

// "word" for "winword.exe", "excel" for "excel.exe" (a lower-cased file name), else none.
std::optional<std::string> office_app_of(const std::optional<std::string>& program);

// Names the foreground program and the focused window, then takes the window's selection: read directly
// where the platform keeps it apart and the window's program holds it, else copied with Control+Insert
// through the clipboard, except in a terminal, where no key is ever sent (its selection is only read).
// `on_screen`: what the popover showed when the trigger came, if it was on screen; when the popover (a
// window of this process) has the focus, the trigger is about that selection, which is taken again as it
// is (its window gave the focus to the popover and cannot have changed it; keys would reach the popover).
// Never fails: "no text selection found" gives empty text without an error, any other failure its message
// as the error. Blocks for the clipboard's waits; runs on the blocking pool.
CapturedSelection capture_selection(Platform& platform,
                                    const std::optional<CapturedSelection>& on_screen = {});

}  // namespace kivo
