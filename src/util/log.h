// Diagnostics: one line on standard error, "[tag] message", no levels, no log file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace kivo {

// Writes "[tag] message\n" to standard error as one write. `tag` is the bare component name ("agent").
void log_line(std::string_view tag, std::string_view message);

// Writes "[tag] prefix: <full error chain>" (or the chain alone when prefix is empty).
void log_error(std::string_view tag, std::string_view prefix, const Error& error);

// Tests capture diagnostics by installing a sink; an empty function restores standard error.
using LogSink = std::function<void(const std::string& line)>;
void set_log_sink(LogSink sink);

}  // namespace kivo
