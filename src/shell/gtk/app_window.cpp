/*
 * Builds a GTK window around a web view and turns toolkit signals into calls on the owner's
 * callbacks. The constructor prepares the window, then the script bridge, then the view, and
 * starts the page load last. The static handlers receive the object as a raw pointer, so they have
 * to be disconnected before it dies. Messages from the page enter through on_script_message, while
 * the shared queue serves the other direction and is detached when the view goes. After on_destroy
 * both window_ and view_ are null, and the window operations, which do not check for that, must no
 * longer be called.
 */
#include "shell/gtk/app_window.h"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "shell/gtk/app_scheme.h"
#include "shell/gtk/bridge_script.h"
#include "util/log.h"

namespace kivo {
namespace {

// Rounds halves away from zero: 150.5 becomes 151 and -150.5 becomes -151.
int logical(double value) {
  return static_cast<int>(std::lround(value));
}

// The place and size of a shown window with its decorations, in logical pixels; none before it is mapped.
std::optional<GdkRectangle> frame_extents(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window))) return std::nullopt;
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk_window, &frame);
  return frame;
}

}  // namespace

AppWindow::AppWindow(const WindowDefinition& definition, WebKitWebContext* context, WebKitSettings* settings,
                     WebKitWebView* related, std::shared_ptr<MainQueue> main, AppWindowCallbacks callbacks)
    : definition_(definition),
      callbacks_(std::move(callbacks)),
      queue_(std::make_shared<BridgeQueue>(std::move(main), definition.label)) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, definition_.title.c_str());
  gtk_window_set_default_size(window_, logical(definition_.width), logical(definition_.height));
  // Only resizable windows take this branch, since each call replaces the earlier hints and
  // fix_size sets its own; a minimum width of 400 alone gives a minimum of 400 by 0.
  if (definition_.resizable && (definition_.min_width || definition_.min_height)) {
    GdkGeometry geometry{};
    geometry.min_width = logical(definition_.min_width.value_or(0));
    geometry.min_height = logical(definition_.min_height.value_or(0));
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (!definition_.resizable) fix_size(definition_.width, definition_.height);
  gtk_window_set_decorated(window_, definition_.decorations);
  gtk_window_set_keep_above(window_, definition_.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, definition_.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, definition_.skip_taskbar);
  gtk_window_set_accept_focus(window_, TRUE);
  gtk_window_set_focus_on_map(window_, definition_.focus);
  if (definition_.visible_on_all_workspaces) gtk_window_stick(window_);
  if (definition_.transparent) {
    // An RGBA visual, when the screen has one, lets the page's transparent background show through.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window_)))) {
      gtk_widget_set_visual(GTK_WIDGET(window_), visual);
    }
    // Keeps GTK from painting the theme's background behind the transparent page.
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  }

  // The manager must be ready before the view, which takes it at construction; the reference held
  // here is released in the destructor.
  content_ = webkit_user_content_manager_new();
  const std::string script_text = bridge_script(definition_.label);
  // Document start puts the bridge in place before the page's own scripts run, and in the top
  // frame only, not in embedded frames.
  WebKitUserScript* script =
      webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  // The handler name is the signal's detail, so messages of other handlers do not arrive here;
  // connecting before registering leaves no gap in which one is lost.
  const std::string signal = std::string("script-message-received::") + kBridgeHandlerName;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(&AppWindow::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content_, kBridgeHandlerName);

  view_ = related != nullptr
              ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                             settings, "user-content-manager", content_, nullptr))
              : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                             settings, "user-content-manager", content_, nullptr));
  if (definition_.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  // The container takes the new view's floating reference, so destroying the window also releases
  // the view and view_ needs no unref.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(&AppWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&AppWindow::on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&AppWindow::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&AppWindow::on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&AppWindow::on_configure), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&AppWindow::on_button_press), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&AppWindow::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&AppWindow::on_load_changed), this);
  g_signal_connect(view_, "create", G_CALLBACK(&AppWindow::on_create), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&AppWindow::on_web_process_terminated), this);

  queue_->attach(view_);
  webkit_web_view_load_uri(view_, app_url(definition_.url).c_str());
}

AppWindow::~AppWindow() {
  // The timer and the signals hold a raw pointer to this object; the queue is shared and can
  // outlive it.
  cancel_reload();
  queue_->attach(nullptr);
  g_signal_handlers_disconnect_by_data(content_, this);
  // A null window_ means on_destroy already ran. Otherwise the handlers go first, so destroying
  // the window here does not call on_destroyed.
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  g_object_unref(content_);
}

// --- window operations
// --------------------------------------------------------------------------------------

void AppWindow::show() {
  gtk_widget_show(GTK_WIDGET(window_));
}

void AppWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
}

void AppWindow::focus() {
  // Also shows the window if it is hidden.
  gtk_window_present(window_);
}

bool AppWindow::visible() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_));
}

void AppWindow::set_inner_size(double width, double height) {
  // The old size limits would hold a fixed window back: growing from 400x300 to 400x500 needs the
  // new limits first.
  if (!definition_.resizable) fix_size(width, height);
  gtk_window_resize(window_, logical(width), logical(height));
}

void AppWindow::fix_size(double width, double height) {
  // A window the user cannot resize: its minimum and maximum size are its size. (GTK's own non-resizable
  // windows take their size from the web view's natural size instead.)
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = logical(width);
  geometry.min_height = geometry.max_height = logical(height);
  gtk_window_set_geometry_hints(window_, nullptr, &geometry,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

int AppWindow::scale_factor() const {
  return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

PhysicalSize AppWindow::outer_size() const {
  const int scale = scale_factor();
  // The frame is in logical pixels, so 800x600 at scale 2 gives 1600x1200. Before mapping, the
  // fallback size leaves out the decorations.
  if (const auto frame = frame_extents(window_)) return {frame->width * scale, frame->height * scale};
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  return {width * scale, height * scale};
}

PhysicalPoint AppWindow::outer_position() const {
  const int scale = scale_factor();
  if (const auto frame = frame_extents(window_)) return {frame->x * scale, frame->y * scale};
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  return {x * scale, y * scale};
}

void AppWindow::move_to(PhysicalPoint position) {
  // A double keeps the fraction: 301 at scale 2 gives 150.5 and rounds to 151, where integer
  // division would give 150.
  const double scale = scale_factor();
  gtk_window_move(window_, logical(position.x / scale), logical(position.y / scale));
}

void AppWindow::set_on_all_workspaces(bool on) {
  if (on) {
    gtk_window_stick(window_);
  } else {
    gtk_window_unstick(window_);
  }
}

void AppWindow::begin_move_drag() {
  // The window manager takes over a drag in progress, so it needs the button, root position and
  // time that on_button_press stored.
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_.button), last_press_.root_x,
                             last_press_.root_y, last_press_.time);
}

void AppWindow::begin_resize_drag(GdkWindowEdge edge) {
  gtk_window_begin_resize_drag(window_, edge, static_cast<gint>(last_press_.button), last_press_.root_x,
                               last_press_.root_y, last_press_.time);
}

// --- window signals
// -------------------------------------------------------------------------------------------

bool AppWindow::emit_event(WindowEventKind kind) {
  return callbacks_.on_event ? callbacks_.on_event(*this, kind) : false;
}

gboolean AppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // Not prevented, GTK goes on to destroy the window.
  return static_cast<AppWindow*>(self)->emit_event(WindowEventKind::close_requested) ? TRUE : FALSE;
}

// Runs when GTK destroys the window itself, for example after a close that was not prevented.
// Timer, queue and handlers are released while the pointers are still valid; the callback comes
// last and finds window_ and view_ null, which also tells the destructor to skip the window.
void AppWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<AppWindow*>(self);
  window->cancel_reload();
  window->queue_->attach(nullptr);
  g_signal_handlers_disconnect_by_data(window->view_, window);
  g_signal_handlers_disconnect_by_data(window->window_, window);
  window->window_ = nullptr;
  window->view_ = nullptr;
  if (window->callbacks_.on_destroyed) window->callbacks_.on_destroyed(*window);
}

gboolean AppWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<AppWindow*>(self)->emit_event(WindowEventKind::focused);
  return FALSE;
}

gboolean AppWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<AppWindow*>(self)->emit_event(WindowEventKind::focus_lost);
  return FALSE;
}

gboolean AppWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* window = static_cast<AppWindow*>(self);
  const GdkRectangle now{event->x, event->y, event->width, event->height};
  // GTK sends this signal for moves and resizes alike, so the change is found by comparison: going
  // from 10,20 800x600 to 10,20 900x600 emits only resized. The new geometry is stored before the
  // callbacks run, and the first signal is compared with zeros.
  const GdkRectangle before = window->last_geometry_;
  window->last_geometry_ = now;
  if (now.x != before.x || now.y != before.y) window->emit_event(WindowEventKind::moved);
  if (now.width != before.width || now.height != before.height) window->emit_event(WindowEventKind::resized);
  return FALSE;
}

gboolean AppWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<AppWindow*>(self);
  window->last_press_ = {event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                         event->time};
  return FALSE;
}

// --- the page
// ---------------------------------------------------------------------------------------------------

bool AppWindow::decide_navigation(WebKitNavigationAction* action, bool new_window) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view url = uri != nullptr ? uri : "";
  // New windows are refused even for the application's own pages. about:srcdoc is what inline
  // frames load; a missing URI becomes an empty string and is refused too.
  if (!new_window && (is_app_url(url) || url == "about:blank" || url == "about:srcdoc")) return true;
  // Only link clicks are handed to the callback; a refused form submission, for instance, is just
  // logged.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    if (callbacks_.on_external_link) callbacks_.on_external_link(std::string(url));
  } else {
    log_line("shell", "refused a navigation away from the application's pages in window " + label());
  }
  return false;
}

gboolean AppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
  // Response decisions are left to WebKit's default; for the others TRUE says that the decision
  // was made here.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const bool allowed = static_cast<AppWindow*>(self)->decide_navigation(
      action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
  if (allowed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void AppWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // At commit the new document replaces the old one; the load events before it still concern the
  // previous page.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<AppWindow*>(self)->queue_->new_page();
}

GtkWidget* AppWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages never open windows of their own
}

void AppWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer self) {
  auto* window = static_cast<AppWindow*>(self);
  // An end requested through the API is deliberate, and a pending timer already covers the next
  // reload.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || window->reload_source_ != 0) return;
  // The pacing object turns the time of this end into a pause: zero reloads at once, anything else
  // waits on a timer whose id marks the reload as pending.
  const auto pause = window->reload_pacing_.pause_after_end(ReloadPacing::Clock::now());
  if (pause.count() == 0) {
    log_line("shell", "the page of window " + window->label() + " stopped; loading it again");
    webkit_web_view_reload(view);
    return;
  }
  log_line("shell", fmt::format("the page of window {} stopped again soon; loading it again in {} ms",
                                window->label(), pause.count()));
  window->reload_source_ = g_timeout_add(static_cast<guint>(pause.count()), &AppWindow::on_reload_due, self);
}

gboolean AppWindow::on_reload_due(gpointer self) {
  auto* window = static_cast<AppWindow*>(self);
  // Returning G_SOURCE_REMOVE ends this source, so its id is cleared first; otherwise
  // cancel_reload would later remove an id that no longer exists.
  window->reload_source_ = 0;
  if (window->view_ != nullptr) webkit_web_view_reload(window->view_);
  return G_SOURCE_REMOVE;
}

void AppWindow::cancel_reload() {
  if (reload_source_ == 0) return;
  g_source_remove(reload_source_);
  reload_source_ = 0;
}

void AppWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* window = static_cast<AppWindow*>(self);
  // content_ keeps its handler until the destructor, so a message could arrive after the view is
  // gone.
  if (window->view_ == nullptr) return;
  const char* uri = webkit_web_view_get_uri(window->view_);
  if (uri == nullptr || !is_app_url(uri)) {
    log_line("shell", "refused a call from a page outside the application in window " + window->label());
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Anything but a string is dropped without a log line.
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  const std::string message = text != nullptr ? text : "";
  g_free(text);
  if (window->callbacks_.on_page_message) window->callbacks_.on_page_message(*window, message);
}

}  // namespace kivo
