// A recording fake of the Shell seam. It runs its own "main thread" (a FIFO of posted closures) and
// keeps windows, tray, shortcuts, launch-at-login, opened URLs, notifications and events in memory.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace kivo::testing {

struct RecordedEvent {
  std::string name;
  std::optional<std::string> target;  // nullopt: every window
  OrderedJson payload;
};

struct FakeWindow {
  bool visible = false;
  bool focused = false;
  bool all_workspaces = false;
  double width = 0;   // logical
  double height = 0;  // logical
  PhysicalPoint position;
  double scale = 1.0;
  int set_position_calls = 0;
};

class FakeShell : public Shell {
 public:
  // Creates the three windows of the app ("main", "popover", "orb"), hidden, and starts the main thread.
  FakeShell();
  ~FakeShell() override;

  // --- Shell ---
  void post_main(std::function<void()> fn) override;
  bool is_main_thread() const override;
  Status emit(std::string_view event, const OrderedJson& payload) override;
  Status emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) override;
  void set_ipc_handler(std::function<void(IpcRequest)> handler) override;
  void set_window_event_handler(std::function<bool(const WindowEvent&)> handler) override;
  bool has_window(std::string_view label) const override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Result<bool> is_window_visible(std::string_view label) override;
  Status set_window_size(std::string_view label, double width, double height) override;
  Result<PhysicalSize> window_outer_size(std::string_view label) override;
  Status set_window_position(std::string_view label, PhysicalPoint position) override;
  Result<PhysicalPoint> window_outer_position(std::string_view label) override;
  Result<double> window_scale_factor(std::string_view label) override;
  Status set_visible_on_all_workspaces(std::string_view label, bool visible) override;
  std::optional<Monitor> primary_monitor() override;
  std::optional<Monitor> monitor_of_window(std::string_view label) override;
  std::vector<Monitor> monitors() override;
  std::optional<PhysicalPoint> cursor_position() override;
  Status set_app_theme(AppTheme theme) override;
  Status create_tray(const std::string& id, const std::string& tooltip, const std::vector<TrayItem>& items,
                     std::function<void(const std::string& item_id)> on_item) override;
  Status register_shortcut(const Shortcut& shortcut, std::function<void()> on_press) override;
  Status unregister_all_shortcuts() override;
  Status set_launch_at_login(bool enabled) override;
  Result<bool> launch_at_login_enabled() override;
  Status open_url(std::string_view url, std::function<void(Status)> ended) override;
  Status reveal_path(std::string_view path) override;
  Status notify(std::string_view title, std::string_view body) override;
  void pick_folder(std::string_view title, std::function<void(std::optional<std::string>)> done) override;
  void exit(int code) override;

  // --- test controls ---
  // Runs `fn` on the main thread and waits for it.
  void run_on_main(const std::function<void()>& fn);
  // Waits until every closure posted so far has run.
  void flush_main();

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(std::string_view name) const;
  void clear_events();
  // Waits up to `timeout` until `predicate(events())` holds; returns whether it did.
  bool wait_for_events(const std::function<bool(const std::vector<RecordedEvent>&)>& predicate,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

  // Every call made through the seam, as "name(args)" text, in order.
  std::vector<std::string> calls() const;
  void clear_calls();
  // The calls and the emissions together, in order; an emission as "emit(name)" or "emit_to(label, name)".
  std::vector<std::string> timeline() const;

  FakeWindow window(std::string_view label) const;
  void add_window(const std::string& label, FakeWindow window = {});
  void remove_window(const std::string& label);

  void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary = 0);
  void set_cursor(std::optional<PhysicalPoint> position);
  // Makes a window operation on `label` fail ("show", "hide", "focus", "visible", "size", "position").
  void fail_window_op(const std::string& op, const std::string& label);
  // Makes registering this shortcut fail with `message`.
  void refuse_shortcut(const Shortcut& shortcut, std::string message = "shortcut refused");
  void fail_tray(std::string message);
  void fail_launch_at_login(std::string message);
  // Makes open_url fail with `message` (the URL is still recorded).
  void fail_open_url(std::string message);
  // Makes the opener start and then end with the failure `message` (told to open_url's `ended`).
  void fail_opener(std::string message);
  // Makes reveal_path fail with `message` (the path is still recorded).
  void fail_reveal(std::string message);
  void answer_folder_dialog(std::optional<std::string> path);

  // Simulates a press of a registered shortcut (runs its handler on the main thread); false when none.
  bool press_shortcut(const Shortcut& shortcut);
  // Simulates choosing a tray item (runs the handler on the main thread).
  bool choose_tray_item(const std::string& id);
  // Delivers a window event to the handler on the main thread; returns the handler's answer.
  bool send_window_event(const WindowEvent& event);
  // Delivers an IPC request to the handler (on the main thread, as the real shell does).
  void send_ipc(IpcRequest request);

  std::optional<AppTheme> theme() const;
  std::vector<Shortcut> shortcuts() const;
  std::optional<std::vector<TrayItem>> tray_items() const;
  std::optional<bool> launch_at_login() const;
  std::vector<std::string> opened_urls() const;
  std::vector<std::string> revealed_paths() const;
  std::vector<std::pair<std::string, std::string>> notifications() const;
  std::optional<int> exit_code() const;

  // Called for each URL opened, after it is recorded (tests use it to play the browser).
  void set_url_opener(std::function<void(const std::string& url)> opener);

  // Called at the start of each post_main, on the posting thread, before the closure is queued.
  void set_post_observer(std::function<void()> observer);

  // Called for each emitted event, after it is recorded, on the emitting thread.
  void set_event_observer(std::function<void(const RecordedEvent& event)> observer);
  // Called for each notification, after it is recorded, on the notifying thread.
  void set_notification_observer(
      std::function<void(const std::string& title, const std::string& body)> observer);

 private:
  void record(std::string call);
  void record_event(RecordedEvent event);
  Status window_op(const std::string& op, std::string_view label);
  void main_loop();

  mutable std::mutex mutex_;
  mutable std::condition_variable events_changed_;
  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> calls_;
  std::vector<std::string> timeline_;
  std::vector<Monitor> monitors_;
  std::optional<std::size_t> primary_;
  std::optional<PhysicalPoint> cursor_;
  std::set<std::pair<std::string, std::string>> failing_ops_;
  std::vector<std::pair<Shortcut, std::string>> refused_shortcuts_;
  std::optional<std::string> tray_failure_;
  std::optional<std::string> launch_failure_;
  std::optional<AppTheme> theme_;
  std::vector<std::pair<Shortcut, std::function<void()>>> shortcuts_;
  std::optional<std::vector<TrayItem>> tray_items_;
  std::function<void(const std::string&)> tray_handler_;
  std::optional<bool> launch_at_login_;
  std::vector<std::string> opened_urls_;
  std::function<void(const std::string&)> url_opener_;
  std::optional<std::string> open_url_failure_;
  std::optional<std::string> opener_failure_;
  std::vector<std::string> revealed_paths_;
  std::optional<std::string> reveal_failure_;
  std::function<void(const RecordedEvent&)> event_observer_;
  std::function<void()> post_observer_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  std::function<void(const std::string&, const std::string&)> notification_observer_;
  std::optional<std::string> folder_answer_;
  std::optional<int> exit_code_;
  std::function<void(IpcRequest)> ipc_handler_;
  std::function<bool(const WindowEvent&)> window_event_handler_;

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread main_thread_;
};

}  // namespace kivo::testing
