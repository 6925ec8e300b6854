/*
 * Turns system clock moments into text, calendar fields or milliseconds, and finds the name of the
 * local time zone. The two formatting functions differ only in how they break the moment down, and
 * share `format_tm` for the output. The zone name is searched in the TZ variable, then the
 * /etc/localtime link, then /etc/timezone, and the first usable answer wins.
 */
#include "util/time.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace kivo {
namespace {

std::string format_tm(std::string_view strftime_format, const std::tm& tm) {
  const std::string fmt(strftime_format);
  std::string out(64, '\0');
  for (int attempt = 0; attempt < 6; ++attempt) {
    // `strftime` returns 0 both when the buffer is too small and when the result is really empty,
    // so 0 leads to another try with twice the room. Sizes run from 64 to 2048 bytes; after that
    // the result is empty.
    const std::size_t n = std::strftime(out.data(), out.size(), fmt.c_str(), &tm);
    if (n > 0 || fmt.empty()) {
      out.resize(n);
      return out;
    }
    out.resize(out.size() * 2);
  }
  return {};
}

}  // namespace

std::string format_local_time(std::string_view strftime_format, SystemClock::time_point when) {
  const std::time_t t = SystemClock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return format_tm(strftime_format, tm);
}

std::string format_utc_time(std::string_view strftime_format, SystemClock::time_point when) {
  const std::time_t t = SystemClock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return format_tm(strftime_format, tm);
}

LocalDateTime local_date_time(SystemClock::time_point when) {
  const std::time_t t = SystemClock::to_time_t(when);
  tzset();  // localtime_r does not look at TZ again by itself
  std::tm tm{};
  localtime_r(&t, &tm);
  // `tm` counts years from 1900 and months from 0.
  return LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,  tm.tm_wday,
                       tm.tm_hour,        tm.tm_min,     tm.tm_gmtoff};
}

std::string local_timezone_name() {
  // TZ names a zone directly ("Europe/Berlin" or ":Europe/Berlin"); otherwise /etc/localtime links to it.
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name(tz);
    if (name.front() == ':') name.remove_prefix(1);
    const auto zoneinfo = name.find("zoneinfo/");
    // 9 is the length of `zoneinfo/`, so a full path is cut down to the zone name.
    if (zoneinfo != std::string_view::npos) name.remove_prefix(zoneinfo + 9);
    // Names without a slash, other than UTC and GMT, fall through to the system files.
    if (!name.empty() && name.find('/') != std::string_view::npos) return std::string(name);
    if (name == "UTC" || name == "GMT") return std::string(name);
  }
  std::error_code ec;
  // With `ec` a missing file or one that is no link does not throw, and the search goes on.
  const auto target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) {
    const std::string path = target.string();
    const auto zoneinfo = path.find("zoneinfo/");
    if (zoneinfo != std::string::npos) return path.substr(zoneinfo + 9);
  }
  std::ifstream timezone_file("/etc/timezone");
  std::string line;
  if (timezone_file && std::getline(timezone_file, line) && !line.empty()) return line;
  return {};
}

std::int64_t unix_millis(SystemClock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

}  // namespace kivo
