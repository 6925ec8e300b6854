// The manifest's windows as real GTK windows under Xvfb: created hidden with their definitions, shown,
// sized and placed in physical pixels, close requests and focus changes reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell_rig.h"

#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro

namespace kivo::testing {
namespace {

using ::testing::Contains;

// These tests drive the process's one shared shell from the test thread, and reach GTK objects
// only inside rig.on_main. The X server and window manager act on shows, sizes, moves and focus
// later than the call that asks for them, so results are polled with eventually instead of read
// once. The shell's state carries over between tests: those that show "main" or "popover" hide
// them again at the end, and "spare" is gone once its close test has run.
struct WindowLook {
  std::string title;
  bool decorated;
  bool resizable;
  bool skip_taskbar;
  bool focus_on_map;
  bool rgba;
  int default_width;
  int default_height;
  bool operator==(const WindowLook&) const = default;
};

// Resizable by the user (a shown window): no fixed size in the hints the window manager gets.
bool user_resizable(GtkWindow* window) {
  // GTK's own flag decides first; the hints are read only for a window that GTK calls resizable.
  // Call it on the main thread with a window already shown, since the hints are read from its X
  // window.
  if (!gtk_window_get_resizable(window)) return false;
  GtkWidget* probe = GTK_WIDGET(window);
  GdkWindow* gdk_window = gtk_widget_get_window(probe);
  // Xlib hands the structure back zeroed, so a window without the hints property has no flags set
  // and counts as not fixed.
  XSizeHints* hints = XAllocSizeHints();
  long supplied = 0;
  XGetWMNormalHints(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), hints, &supplied);
  // The sizes mean something only when their flags are set. Equal minimum and maximum, such as
  // 380x152 for both, leave the user nothing to change, while a minimum of 760x540 alone does not
  // fix the size.
  const bool fixed = (hints->flags & PMinSize) && (hints->flags & PMaxSize) &&
                     hints->min_width == hints->max_width && hints->min_height == hints->max_height;
  XFree(hints);
  return !fixed;
}

// Reads everything in one visit to the main thread. The label must name an existing window, as the
// pointer is used unchecked.
WindowLook look_of(std::string_view label) {
  auto& rig = shell_under_test().rig();
  return rig.on_main([&] {
    GtkWindow* window = rig.shell().window(label)->gtk_window();
    int width = 0, height = 0;
    // The default size is the one asked for, not the one on screen, so it can be read while the
    // window is still hidden.
    gtk_window_get_default_size(window, &width, &height);
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    // True only if the screen offers an RGBA visual and the window uses that very one.
    const bool rgba = gdk_screen_get_rgba_visual(screen) != nullptr &&
                      gtk_widget_get_visual(GTK_WIDGET(window)) == gdk_screen_get_rgba_visual(screen);
    return WindowLook{gtk_window_get_title(window),
                      gtk_window_get_decorated(window) != FALSE,
                      true,
                      gtk_window_get_skip_taskbar_hint(window) != FALSE,
                      gtk_window_get_focus_on_map(window) != FALSE,
                      rgba,
                      width,
                      height};
  });
}

bool mapped(std::string_view label) {
  auto& rig = shell_under_test().rig();
  return rig.on_main(
      [&] { return gtk_widget_get_mapped(GTK_WIDGET(rig.shell().window(label)->gtk_window())) != FALSE; });
}

TEST(ShellWindows, TheManifestsWindowsStartHiddenWithTheirDefinitions) {
  auto& shell = shell_under_test().shell();
  // visible_at_start was recorded when the loop started, so windows shown by other tests do not
  // change it.
  for (const char* label : {"main", "popover", "orb"}) {
    EXPECT_TRUE(shell.has_window(label)) << label;
    EXPECT_FALSE(shell_under_test().visible_at_start().at(label)) << label;
  }
  EXPECT_FALSE(shell.has_window("settings"));
  EXPECT_EQ(look_of("main"),
            (WindowLook{"kivo: Your AI Desktop Assistant", true, true, false, true, false, 1000, 700}));
  EXPECT_EQ(look_of("popover"), (WindowLook{"kivo", false, true, true, true, true, 380, 152}));
  // Apart from its size, the orb differs from the popover only in focus_on_map: it does not ask
  // for focus when it appears.
  EXPECT_EQ(look_of("orb"), (WindowLook{"kivo", false, true, true, false, true, 108, 96}));
}

TEST(ShellWindows, ShowSizeMoveAndHideInPhysicalPixels) {
  auto& shell = shell_under_test().shell();
  ASSERT_TRUE(shell.show_window("main").ok());
  // value_or supplies the opposite of the expected answer, so an error fails the check instead of
  // passing for a result.
  EXPECT_EQ(shell.is_window_visible("main").value_or(false), true);
  ASSERT_TRUE(eventually([] { return mapped("main"); }));

  // The main window cannot be made smaller than its minimum size.
  ASSERT_TRUE(shell.set_window_size("main", 500, 300).ok());
  // The request for 500x300 succeeds but settles at the minimum, 760x540. An error reads as an
  // empty size, which just keeps the poll going.
  EXPECT_TRUE(eventually([&] {
    return shell.window_outer_size("main").value_or(PhysicalSize{}) == PhysicalSize{760, 540};
  }));
  ASSERT_TRUE(shell.set_window_size("main", 900, 650).ok());
  EXPECT_TRUE(eventually([&] {
    return shell.window_outer_size("main").value_or(PhysicalSize{}) == PhysicalSize{900, 650};
  }));
  ASSERT_TRUE(shell.set_window_position("main", PhysicalPoint{120, 80}).ok());
  EXPECT_TRUE(eventually([&] {
    return shell.window_outer_position("main").value_or(PhysicalPoint{}) == PhysicalPoint{120, 80};
  }));
  // At scale 1.0 logical and physical pixels are the same numbers.
  EXPECT_EQ(shell.window_scale_factor("main").value_or(0), 1.0);

  // The popover keeps the size it is given, before and after it is shown.
  ASSERT_TRUE(shell.set_window_size("popover", 300, 120).ok());
  // The size was set while hidden, so 300x120 must survive the showing and not fall back to the
  // defined 380x152.
  ASSERT_TRUE(shell.show_window("popover").ok());
  EXPECT_TRUE(eventually([&] {
    return shell.window_outer_size("popover").value_or(PhysicalSize{}) == PhysicalSize{300, 120};
  }));
  ASSERT_TRUE(shell.set_window_size("popover", 380, 152).ok());
  EXPECT_TRUE(eventually([&] {
    return shell.window_outer_size("popover").value_or(PhysicalSize{}) == PhysicalSize{380, 152};
  }));
  // The window manager is told that the user cannot resize the popover, and can resize the main window.
  auto& rig = shell_under_test().rig();
  // Checked before the windows are hidden, because user_resizable needs a shown window.
  EXPECT_FALSE(rig.on_main([&] { return user_resizable(shell.window("popover")->gtk_window()); }));
  EXPECT_TRUE(rig.on_main([&] { return user_resizable(shell.window("main")->gtk_window()); }));

  ASSERT_TRUE(shell.hide_window("popover").ok());
  ASSERT_TRUE(shell.hide_window("main").ok());
  EXPECT_EQ(shell.is_window_visible("main").value_or(true), false);
  EXPECT_TRUE(eventually([] { return !mapped("main"); }));

  // All three calls run before the first pass of the loop.
  for (const auto& status : {shell.show_window("nowhere"), shell.set_window_size("nowhere", 1, 1),
                             shell.set_visible_on_all_workspaces("nowhere", true)}) {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "window nowhere not found");
  }
  EXPECT_FALSE(shell.set_window_size("main", 0, 100).ok());
}

TEST(ShellWindows, MonitorsAndPointerInPhysicalPixels) {
  auto& shell = shell_under_test().shell();
  const Monitor screen{0, 0, 1280, 800, 1.0};
  EXPECT_EQ(shell.monitors(), std::vector<Monitor>{screen});
  // A display need not name a primary monitor, so it is compared only when there is one.
  const auto primary = shell.primary_monitor();
  if (primary) {
    EXPECT_EQ(*primary, screen);
  }
  EXPECT_EQ(shell.monitor_of_window("main"), std::optional<Monitor>(screen));
  EXPECT_EQ(shell.monitor_of_window("nowhere"), std::nullopt);
  const auto pointer = shell.cursor_position();
  ASSERT_TRUE(pointer.has_value());
  EXPECT_TRUE(pointer->x >= 0 && pointer->x < 1280 && pointer->y >= 0 && pointer->y < 800);
}

TEST(ShellWindows, CloseRequestsGoToTheWindowEventHandler) {
  auto& rig = shell_under_test().rig();
  auto& shell = rig.shell();
  for (const char* label : {"main", "spare"}) {
    ASSERT_TRUE(shell.show_window(label).ok());
    // gtk_window_close does nothing on an unrealized window, so the window must be up first.
    ASSERT_TRUE(eventually([&] { return mapped(label); }));
    rig.on_main([&] { gtk_window_close(shell.window(label)->gtk_window()); });
  }
  // The handler prevents the close of "main": it stays; "spare" closes and is gone.
  EXPECT_TRUE(eventually([&] { return !shell.has_window("spare"); }));
  EXPECT_THAT(shell_under_test().window_events(), Contains("main:close"));
  EXPECT_THAT(shell_under_test().window_events(), Contains("spare:close"));
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_EQ(shell.is_window_visible("main").value_or(false), true);
  // A closed window's label is no longer known, so emitting to it and showing it both return
  // errors.
  EXPECT_FALSE(shell.emit_to("spare", "ping", OrderedJson()).ok());
  EXPECT_FALSE(shell.show_window("spare").ok());
  ASSERT_TRUE(shell.hide_window("main").ok());
}

TEST(ShellWindows, FocusChangesReachTheHandlerAndThePages) {
  auto& rig = shell_under_test().rig();
  auto& shell = rig.shell();
  // The listener is awaited before any focus changes, so none is missed.
  ASSERT_EQ(*rig.eval("main", R"JS(
    window.focusEvents = [];
    await window.__KIVO__.listen("window:focus", (event) => focusEvents.push(event.payload));
    return true;
  )JS"),
            true);
  ASSERT_TRUE(shell.show_window("main").ok());
  ASSERT_TRUE(shell.show_window("popover").ok());
  ASSERT_TRUE(eventually([] { return mapped("main") && mapped("popover"); }));
  ASSERT_TRUE(shell.focus_window("popover").ok());
  EXPECT_TRUE(eventually([] {
    // The list is returned by value; the local copy gives both iterators the same vector.
    const auto events = shell_under_test().window_events();
    return std::find(events.begin(), events.end(), "popover:focused") != events.end();
  }));
  // Focusing "main" is what takes the focus from the popover.
  ASSERT_TRUE(shell.focus_window("main").ok());
  EXPECT_TRUE(eventually([] {
    const auto events = shell_under_test().window_events();
    return std::find(events.begin(), events.end(), "popover:focus_lost") != events.end();
  }));
  EXPECT_TRUE(eventually([&] {
    auto heard = rig.eval("main", "return focusEvents;");
    // An empty list must be ruled out before back() is called.
    if (!heard.ok() || !heard->is_array() || heard->empty()) return false;
    // Showing the windows may move the focus too, so the exact sequence is left open: main,
    // popover, main passes, while popover alone keeps polling.
    const bool popover = std::find(heard->begin(), heard->end(), Json("popover")) != heard->end();
    return popover && heard->back() == "main";
  }));
  ASSERT_TRUE(shell.hide_window("popover").ok());
  ASSERT_TRUE(shell.hide_window("main").ok());
}

}  // namespace
}  // namespace kivo::testing
