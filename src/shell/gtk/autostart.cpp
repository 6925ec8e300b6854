/*
 * Manages the desktop entry that starts a program at login. A caller can get an entry from
 * running_executable_entry and pass it to write_autostart, which renders and stores it; removal
 * and the enabled check need only the name. All three derive the file from autostart_path, so the
 * same name must be used throughout, and a changed environment points them at a different file.
 * Failures come back as error values, with GLib's error objects freed first.
 */
#include "shell/gtk/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <glib.h>
#include <glib/gstdio.h>

namespace kivo {
namespace {

// One argument of an Exec line: quoted when it holds a reserved character, with '"', '`', '$' and '\'
// escaped inside the quotes; '%' doubled (field codes).
std::string exec_argument(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string text;
  // An empty argument needs quotes to survive as an argument. "/opt/my app" gets quotes, "50%"
  // becomes "50%%" without them, and "a$b" becomes "a\$b" inside its quotes.
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (quote) text += '"';
  for (const char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) text += '\\';
    if (c == '%') text += '%';
    text += c;
  }
  if (quote) text += '"';
  return text;
}

// A desktop entry string value: backslash, newline, tab and carriage return escaped.
std::string entry_value(std::string_view value) {
  std::string text;
  for (const char c : value) {
    switch (c) {
      case '\\':
        text += "\\\\";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\r':
        text += "\\r";
        break;
      default:
        text += c;
    }
  }
  return text;
}

}  // namespace

std::string autostart_path(std::string_view name) {
  // Read at each call (not GLib's cached value), so the folder follows the environment.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // Only an absolute value counts; with it unset and HOME=/home/user, the name kivo gives
  // /home/user/.config/autostart/kivo.desktop.
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : g_get_home_dir()) + "/.config";
  }
  return base + "/autostart/" + std::string(name) + ".desktop";
}

std::string autostart_entry_text(const AutostartEntry& entry) {
  std::string exec = exec_argument(entry.executable);
  for (const auto& arg : entry.args)
    exec += " " + exec_argument(arg);
  // The Exec text is escaped twice, first as arguments and then as a string value, so a dollar
  // sign written \$ by exec_argument stands as \\$ in the file.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         entry_value(entry.name) +
         "\n"
         "Exec=" +
         entry_value(exec) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<AutostartEntry> running_executable_entry(std::string name, std::vector<std::string> args) {
  GError* error = nullptr;
  // This link names the binary of the current process, whatever argv[0] says. The text is copied
  // into the entry before it is freed.
  gchar* path = g_file_read_link("/proc/self/exe", &error);
  if (path == nullptr) {
    Error failure = make_error("cannot find the running executable: {}", error->message);
    g_error_free(error);
    return failure;
  }
  AutostartEntry entry{std::move(name), path, std::move(args)};
  g_free(path);
  return entry;
}

Status write_autostart(const AutostartEntry& entry) {
  const std::string path = autostart_path(entry.name);
  gchar* dir = g_path_get_dirname(path.c_str());
  // Succeeds when the folder already exists; the 0700 mode applies only to folders created now.
  const int made = g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  if (made != 0) return make_error("cannot create the autostart folder: {}", std::strerror(errno));
  const std::string text = autostart_entry_text(entry);
  GError* error = nullptr;
  // GLib writes a temporary file and renames it over the target, so an existing entry is replaced
  // whole.
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
    Error failure = make_error("cannot write {}: {}", path, error->message);
    g_error_free(error);
    return failure;
  }
  return {};
}

Status remove_autostart(std::string_view name) {
  const std::string path = autostart_path(name);
  // A file that is already gone counts as removed.
  if (g_unlink(path.c_str()) != 0 && errno != ENOENT) {
    return make_error("cannot remove {}: {}", path, std::strerror(errno));
  }
  return {};
}

Result<bool> autostart_enabled(std::string_view name) {
  const std::string path = autostart_path(name);
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return false;
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &error)) {
    Error failure = make_error("cannot read {}: {}", path, error->message);
    g_error_free(error);
    g_key_file_free(file);
    return failure;
  }
  // A key that is absent or not a boolean gives the fallback.
  const auto flag = [&](const char* key, bool fallback) {
    GError* missing = nullptr;
    const gboolean value = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, key, &missing);
    if (missing != nullptr) {
      g_error_free(missing);
      return fallback;
    }
    return value != FALSE;
  };
  // Either key can switch the entry off: Hidden=true or X-GNOME-Autostart-enabled=false is enough,
  // and a file with neither is enabled.
  const bool enabled = !flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) && flag("X-GNOME-Autostart-enabled", true);
  g_key_file_free(file);
  return enabled;
}

}  // namespace kivo
