/*
 * Turns a shortcut into an X11 keycode and modifier mask, grabs that pair on the root window, and
 * matches incoming key presses against the stored pairs. Registration adds to grabs_ only after
 * the X server has accepted the grab, and the event filter searches that same list to find the
 * handler. The filter goes in with the first successful registration and stays through remove_all
 * until destruction, because it holds a raw pointer to the object.
 */
#include "shell/gtk/shortcuts.h"

#include <algorithm>
#include <array>

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; kivo::Status is meant below

#include "shell/gtk/key_codes.h"

namespace kivo {
namespace {

// Lock keys that must not change whether a shortcut matches.
constexpr std::array<unsigned, 4> kLockVariants{0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// Masking the event state with this drops lock and mouse button bits: Ctrl+Shift with Num Lock
// arrives as 0x15 and is compared as 0x05.
constexpr unsigned kShortcutMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned x11_modifiers(std::uint32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & kModShift) mask |= ShiftMask;
  if (modifiers & kModControl) mask |= ControlMask;
  if (modifiers & kModAlt) mask |= Mod1Mask;
  if (modifiers & kModSuper) mask |= Mod4Mask;
  return mask;
}

Display* x11_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

void ungrab(Display* display, unsigned keycode, unsigned modifiers) {
  const Window root = DefaultRootWindow(display);
  for (const unsigned lock : kLockVariants)
    XUngrabKey(display, static_cast<int>(keycode), modifiers | lock, root);
}

}  // namespace

Shortcuts::~Shortcuts() {
  remove_all();
  if (filtering_)
    gdk_window_remove_filter(nullptr, reinterpret_cast<GdkFilterFunc>(&Shortcuts::filter), this);
}

Status Shortcuts::add(const Shortcut& shortcut, std::function<void()> on_press) {
  Display* display = x11_display();
  if (display == nullptr) return make_error("global shortcuts are not available on this display server");
  const auto keysym = keysym_for_code(shortcut.code);
  if (!keysym) return make_error("unknown key {}", shortcut.code);
  const auto keycode = static_cast<unsigned>(XKeysymToKeycode(display, *keysym));
  if (keycode == 0) return make_error("the key {} is not on this keyboard", shortcut.code);
  const unsigned modifiers = x11_modifiers(shortcut.modifiers);
  // Must precede the grab: X lets one client repeat its own grab without an error, so a duplicate
  // would go unnoticed.
  if (std::any_of(grabs_.begin(), grabs_.end(),
                  [&](const Grab& grab) { return grab.keycode == keycode && grab.modifiers == modifiers; })) {
    return make_error("the shortcut is already registered");
  }

  GdkDisplay* gdk_display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk_display);
  const Window root = DefaultRootWindow(display);
  for (const unsigned lock : kLockVariants) {
    XGrabKey(display, static_cast<int>(keycode), modifiers | lock, root, True, GrabModeAsync, GrabModeAsync);
  }
  // Grab requests are asynchronous; popping the trap syncs with the server, so a refusal shows up
  // here. One refused lock variant fails the whole shortcut, and the variants that did succeed are
  // released.
  if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
    gdk_x11_display_error_trap_push(gdk_display);
    ungrab(display, keycode, modifiers);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return make_error("the shortcut is already taken by another program");
  }

  if (!filtering_) {
    // A null window makes the filter see events for all windows, including the root, which has no
    // GTK widget here.
    gdk_window_add_filter(nullptr, reinterpret_cast<GdkFilterFunc>(&Shortcuts::filter), this);
    filtering_ = true;
  }
  grabs_.push_back(Grab{keycode, modifiers, std::move(on_press)});
  return {};
}

void Shortcuts::remove_all() {
  Display* display = x11_display();
  if (display != nullptr && !grabs_.empty()) {
    GdkDisplay* gdk_display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk_display);
    for (const auto& grab : grabs_)
      ungrab(display, grab.keycode, grab.modifiers);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
  }
  grabs_.clear();
}

int Shortcuts::filter(void* xevent, void* /*event*/, void* self) {
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != KeyPress) return GDK_FILTER_CONTINUE;
  auto* shortcuts = static_cast<Shortcuts*>(self);
  const unsigned state = event->xkey.state & kShortcutMask;
  for (const auto& grab : shortcuts->grabs_) {
    if (grab.keycode == event->xkey.keycode && grab.modifiers == state) {
      // A copy: the handler may re-register every shortcut.
      const auto on_press = grab.on_press;
      // Return straight after the handler: it may have changed grabs_, which would invalidate the
      // loop's iterators.
      if (on_press) on_press();
      return GDK_FILTER_REMOVE;
    }
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace kivo
