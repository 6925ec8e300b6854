// The window that has the focus on X11, and its program: the window manager's _NET_ACTIVE_WINDOW (else the
// input focus), taken to its client window (the top-level window that carries WM_STATE), its WM_CLASS, its
// _NET_WM_PID and that process's executable; and whether another window belongs to the same program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/x11_connection.h"
#include "platform/platform.h"

namespace kivo::x11 {

// The lower-cased file name of the active window's executable, or none (no display, no window manager
// that names the active window, a window without a process id, a process that is gone).
std::optional<std::string> foreground_exe_name();

// The lower-cased file name of the executable of process `pid`: the last component of /proc/PID/exe, or the
// process's own name (/proc/PID/comm) when the link cannot be read.
std::optional<std::string> process_exe_name(long pid);

// The client window that has the focus: the active window the window manager names, else the window with
// the input focus (the one under the pointer when the focus follows it), taken to the top-level window of
// its program; whether that is a terminal emulator, and whether it is one of this process's own windows
// (by its _NET_WM_PID). None without a display or a focused window.
std::optional<FocusedWindow> focused_window();

// Whether a WM_CLASS name (its instance or class name, any case) is a terminal emulator's: one of the
// known terminals, or a name with "terminal" in it.
bool terminal_class(std::string_view name);

// Whether `window` (a selection's owner) belongs to the program of the client window `client`: it is that
// window or inside it, or it is another window of the same X client (toolkits keep their selections on a
// hidden window of their own) or of the same process.
bool same_program(Connection& x, ::Window window, ::Window client);

// The bits of an X resource id that name the client that made it (x11_client_mask.cpp).
unsigned long client_id_mask(Display* display);

}  // namespace kivo::x11
