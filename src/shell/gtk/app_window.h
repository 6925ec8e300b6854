// One window of the manifest: a GTK window holding a WebKitGTK web view that loads the application's page,
// with the page's bridge (injected script, script message handler, ordered queue back to the page) and its
// navigation policy (only the application's own origin; links elsewhere go to the opener).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "manifest/manifest.h"
#include "shell/gtk/bridge_queue.h"
#include "shell/gtk/main_queue.h"
#include "shell/reload_pacing.h"
#include "shell/shell.h"

namespace kivo {

class AppWindow;

struct AppWindowCallbacks {
  // A message the page of the application's own origin posted to native code (its JSON text).
  std::function<void(AppWindow& window, const std::string& text)> on_page_message;
  // A window event; returns true to prevent the default (a close request then leaves the window open).
  std::function<bool(AppWindow& window, WindowEventKind kind)> on_event;
  // A link on the page leads to another origin.
  std::function<void(const std::string& url)> on_external_link;
  // The GTK window is gone (closed without being prevented).
  std::function<void(AppWindow& window)> on_destroyed;
};

class AppWindow {
 public:
  // `related`, when given, is a web view whose web process this window's page shares.
  AppWindow(const WindowDefinition& definition, WebKitWebContext* context, WebKitSettings* settings,
            WebKitWebView* related, std::shared_ptr<MainQueue> main, AppWindowCallbacks callbacks);
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  const std::string& label() const { return definition_.label; }
  const WindowDefinition& definition() const { return definition_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  const std::shared_ptr<BridgeQueue>& queue() const { return queue_; }

  void show();
  void hide();
  void focus();
  bool visible() const;
  // Inner size, logical pixels.
  void set_inner_size(double width, double height);
  PhysicalSize outer_size() const;
  PhysicalPoint outer_position() const;
  void move_to(PhysicalPoint position);
  int scale_factor() const;
  void set_on_all_workspaces(bool on);
  // Moves or resizes the window with the pointer from the page's last button press.
  void begin_move_drag();
  void begin_resize_drag(GdkWindowEdge edge);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_reload_due(gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);

  void fix_size(double width, double height);
  bool decide_navigation(WebKitNavigationAction* action, bool new_window);
  bool emit_event(WindowEventKind kind);
  void cancel_reload();

  const WindowDefinition definition_;
  AppWindowCallbacks callbacks_;
  std::shared_ptr<BridgeQueue> queue_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GdkRectangle last_geometry_{};
  ReloadPacing reload_pacing_;
  guint reload_source_ = 0;  // a reload waiting for its pause to end
  struct Press {
    guint button = 1;
    gint root_x = 0;
    gint root_y = 0;
    guint32 time = GDK_CURRENT_TIME;
  } last_press_;
};

}  // namespace kivo
