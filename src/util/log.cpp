/*
 * Builds each diagnostic line in full, then delivers it under one mutex to the installed sink or,
 * without one, to standard error.
 */
#include "util/log.h"

#include <cstdio>
#include <mutex>

namespace kivo {
namespace {

// A function-local static is constructed on first use, so logging works during static
// initialization too.
std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& log_sink() {
  static LogSink sink;
  return sink;
}

}  // namespace

void log_line(std::string_view tag, std::string_view message) {
  std::string line;
  line.reserve(tag.size() + message.size() + 4);
  line += '[';
  line += tag;
  line += "] ";
  line += message;
  line += '\n';
  std::lock_guard lock(log_mutex());
  if (log_sink()) {
    // The non-recursive mutex is held here, so a sink must not log or call set_log_sink.
    log_sink()(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void log_error(std::string_view tag, std::string_view prefix, const Error& error) {
  if (prefix.empty()) {
    log_line(tag, error.chain());
  } else {
    log_line(tag, fmt::format("{}: {}", prefix, error.chain()));
  }
}

void set_log_sink(LogSink sink) {
  std::lock_guard lock(log_mutex());
  log_sink() = std::move(sink);
}

}  // namespace kivo
