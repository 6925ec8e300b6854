// The program of the window that has the focus on X11: the window manager's _NET_ACTIVE_WINDOW, its
// _NET_WM_PID, and that process's executable.
#pragma once

#include <optional>
#include <string>

namespace kivo::x11 {

// The lower-cased file name of the active window's executable, or none (no display, no window manager
// that names the active window, a window without a process id, a process that is gone).
std::optional<std::string> foreground_exe_name();

// The lower-cased file name of the executable of process `pid`: the last component of /proc/PID/exe, or the
// process's own name (/proc/PID/comm) when the link cannot be read.
std::optional<std::string> process_exe_name(long pid);

}  // namespace kivo::x11
