// Every X11 header the platform layer uses, included in one place: Xlib defines `Status` as a macro, which
// would hide kivo::Status, so it is undefined once all of them are in.
#pragma once

#include <X11/Xlib.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#undef Status
