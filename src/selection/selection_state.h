// The captured selection: the record the popover reads, the state that keeps the last one, and the capture
// itself over the platform's clipboard operations.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "shell/json.h"

namespace kivo {

class Platform;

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

// What one capture found: the record, and the program that held the selection (the foreground program's
// file name, none when it could not be told), which a later paste must still find in front.
struct CapturedSelection {
  SelectionRecord record;
  std::optional<std::string> source_program;
};

// The last captured selection. The empty record at start and from each trigger until its capture ends.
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
  std::optional<std::string> source_program() const {
    std::lock_guard lock(mutex_);
    return current_.source_program;
  }

 private:
  mutable std::mutex mutex_;
  CapturedSelection current_;
};

// "word" for "winword.exe", "excel" for "excel.exe" (a lower-cased file name), else none.
std::optional<std::string> office_app_of(const std::optional<std::string>& program);

// Names the foreground program, then copies the selection through the clipboard. Never fails: "no text
// selection found" gives empty text without an error, any other failure its message as the error.
// Blocks for the clipboard's waits; runs on the blocking pool.
CapturedSelection capture_selection(Platform& platform);

}  // namespace kivo
