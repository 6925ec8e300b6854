/*
 * Imitates a desktop shell in memory, with a real thread of its own playing the main thread. Work
 * for that thread goes through post_main into a queue that main_loop empties in order;
 * queue_mutex_ guards the queue, while mutex_ guards the scripted and recorded state. Shell
 * operations log a line, then apply or refuse the change as the test has scripted. The test plays
 * the user through methods such as press_shortcut and send_ipc, which hand the registered handlers
 * to the main thread. Handlers and observers are copied under the lock and run outside it, so they
 * may call back into the shell.
 */
#include "support/fake_shell.h"

#include <cmath>
#include <future>

#include <fmt/format.h>

namespace kivo::testing {

FakeShell::FakeShell() {
  windows_["main"] = FakeWindow{.width = 1000, .height = 700};
  windows_["popover"] = FakeWindow{.width = 380, .height = 152};
  windows_["orb"] = FakeWindow{.width = 108, .height = 96};
  monitors_ = {Monitor{0, 0, 1920, 1080, 1.0}};
  primary_ = 0;
  // Started in the body, once the members exist, because main_loop uses the queue, its mutex and
  // its condition variable straight away.
  main_thread_ = std::thread([this] { main_loop(); });
}

// Joining waits for the work still queued, so whatever those tasks refer to must outlive the
// shell. It must not be destroyed from its own main thread, which cannot join itself.
FakeShell::~FakeShell() {
  {
    std::lock_guard lock(queue_mutex_);
    // Set under the queue's mutex so that the change cannot fall between main_loop's test of the
    // condition and its going to sleep, which would lose the wake-up.
    stopping_ = true;
  }
  queue_cv_.notify_all();
  main_thread_.join();
}

void FakeShell::main_loop() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(queue_mutex_);
      queue_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Reached with an empty queue just when stopping_ is set. If three tasks are waiting when
      // the shell stops, all three run before the thread ends.
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the queue unlocked, so a task can post further tasks.
    fn();
  }
}

// Returns without waiting for fn. The observer runs first, on the posting thread, while fn is not
// yet queued, so a test can act in that gap. Callers must not hold mutex_, which is taken here.
void FakeShell::post_main(std::function<void()> fn) {
  std::function<void()> observer;
  {
    std::lock_guard lock(mutex_);
    observer = post_observer_;
  }
  if (observer) observer();
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(fn));
  }
  queue_cv_.notify_one();
}

void FakeShell::set_post_observer(std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  post_observer_ = std::move(observer);
}

bool FakeShell::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_.get_id();
}

// Waits until fn has run, which is why the posted lambda can capture by reference. On the main
// thread fn runs at once instead: queueing it there would leave the thread waiting for itself. In
// that case fn also overtakes tasks that are already queued.
void FakeShell::run_on_main(const std::function<void()>& fn) {
  if (is_main_thread()) {
    fn();
    return;
  }
  std::promise<void> done;
  post_main([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

// The queue is first in, first out, so the empty task finishes after those posted before it. Tasks
// which those post in turn may still be waiting. From the main thread it returns at once without
// draining anything.
void FakeShell::flush_main() {
  run_on_main([] {});
}

// Calls go into two lists: calls_ holds them alone, while timeline_ mixes them with emitted events
// to show their relative order.
void FakeShell::record(std::string call) {
  std::lock_guard lock(mutex_);
  timeline_.push_back(call);
  calls_.push_back(std::move(call));
}

Status FakeShell::emit(std::string_view event, const OrderedJson& payload) {
  // No target marks an event sent to all; emit_to stores the label instead.
  record_event(RecordedEvent{std::string(event), std::nullopt, payload});
  return {};
}

Status FakeShell::emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) {
  record_event(RecordedEvent{std::string(event), std::string(label), payload});
  return {};
}

void FakeShell::record_event(RecordedEvent event) {
  std::function<void(const RecordedEvent&)> observer;
  {
    std::lock_guard lock(mutex_);
    // Sending "tick" to "orb" reads "emit_to(orb, tick)" here; the payload is kept in events_
    // alone.
    timeline_.push_back(event.target ? fmt::format("emit_to({}, {})", *event.target, event.name)
                                     : fmt::format("emit({})", event.name));
    events_.push_back(event);
    observer = event_observer_;
  }
  events_changed_.notify_all();
  // Called on the emitting thread after the event is stored, so an observer that reads events()
  // already finds it there.
  if (observer) observer(event);
}

void FakeShell::set_event_observer(std::function<void(const RecordedEvent&)> observer) {
  std::lock_guard lock(mutex_);
  event_observer_ = std::move(observer);
}

void FakeShell::set_notification_observer(
    std::function<void(const std::string& title, const std::string& body)> observer) {
  std::lock_guard lock(mutex_);
  notification_observer_ = std::move(observer);
}

void FakeShell::set_ipc_handler(std::function<void(IpcRequest)> handler) {
  std::lock_guard lock(mutex_);
  ipc_handler_ = std::move(handler);
}

void FakeShell::set_window_event_handler(std::function<bool(const WindowEvent&)> handler) {
  std::lock_guard lock(mutex_);
  window_event_handler_ = std::move(handler);
}

bool FakeShell::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

// Decides whether a window operation may go ahead: an unknown label is reported before a scripted
// failure. It takes mutex_ itself, so callers call it before they lock; holding the lock across
// the call would deadlock.
Status FakeShell::window_op(const std::string& op, std::string_view label) {
  std::lock_guard lock(mutex_);
  if (windows_.find(label) == windows_.end()) return Error(fmt::format("window not found: {}", label));
  if (failing_ops_.count({op, std::string(label)}) > 0) return Error(fmt::format("{} failed", op));
  return {};
}

Status FakeShell::show_window(std::string_view label) {
  // Logged before the check, so a refused attempt shows up in calls() too. The other window
  // operations that change something do the same.
  record(fmt::format("show({})", label));
  KIVO_TRY_STATUS(window_op("show", label));
  std::lock_guard lock(mutex_);
  windows_.find(label)->second.visible = true;
  return {};
}

Status FakeShell::hide_window(std::string_view label) {
  record(fmt::format("hide({})", label));
  KIVO_TRY_STATUS(window_op("hide", label));
  std::lock_guard lock(mutex_);
  auto& w = windows_.find(label)->second;
  w.visible = false;
  // A hidden window loses focus; no other window gains it.
  w.focused = false;
  return {};
}

Status FakeShell::focus_window(std::string_view label) {
  record(fmt::format("focus({})", label));
  KIVO_TRY_STATUS(window_op("focus", label));
  std::lock_guard lock(mutex_);
  // Sets the flag on all windows, so at most one is focused. Visibility is not touched: focusing a
  // hidden window leaves it hidden.
  for (auto& [name, w] : windows_)
    w.focused = (name == label);
  return {};
}

Result<bool> FakeShell::is_window_visible(std::string_view label) {
  // Reading a window's state can be made to fail like a change can, but is not logged.
  KIVO_TRY_STATUS(window_op("visible", label));
  std::lock_guard lock(mutex_);
  return windows_.find(label)->second.visible;
}

Status FakeShell::set_window_size(std::string_view label, double width, double height) {
  record(fmt::format("set_size({}, {}, {})", label, width, height));
  // Shares the name "size" with window_outer_size, so one scripted failure hits both setting and
  // reading. "position" is shared in the same way.
  KIVO_TRY_STATUS(window_op("size", label));
  std::lock_guard lock(mutex_);
  auto& w = windows_.find(label)->second;
  w.width = width;
  w.height = height;
  return {};
}

Result<PhysicalSize> FakeShell::window_outer_size(std::string_view label) {
  KIVO_TRY_STATUS(window_op("size", label));
  std::lock_guard lock(mutex_);
  const auto& w = windows_.find(label)->second;
  // Stored sizes are logical and become physical here: 1000 x 700 at scale 1.5 gives 1500 x 1050.
  // lround takes halves away from zero, so 571.5 becomes 572.
  return PhysicalSize{static_cast<int>(std::lround(w.width * w.scale)),
                      static_cast<int>(std::lround(w.height * w.scale))};
}

Status FakeShell::set_window_position(std::string_view label, PhysicalPoint position) {
  record(fmt::format("set_position({}, {}, {})", label, position.x, position.y));
  KIVO_TRY_STATUS(window_op("position", label));
  std::lock_guard lock(mutex_);
  auto& w = windows_.find(label)->second;
  w.position = position;
  // Counts moves to the same place as well, which the position alone would not show.
  ++w.set_position_calls;
  return {};
}

Result<PhysicalPoint> FakeShell::window_outer_position(std::string_view label) {
  KIVO_TRY_STATUS(window_op("position", label));
  std::lock_guard lock(mutex_);
  return windows_.find(label)->second.position;
}

Result<double> FakeShell::window_scale_factor(std::string_view label) {
  KIVO_TRY_STATUS(window_op("scale", label));
  std::lock_guard lock(mutex_);
  return windows_.find(label)->second.scale;
}

Status FakeShell::set_visible_on_all_workspaces(std::string_view label, bool visible) {
  record(fmt::format("all_workspaces({}, {})", label, visible));
  KIVO_TRY_STATUS(window_op("workspaces", label));
  std::lock_guard lock(mutex_);
  windows_.find(label)->second.all_workspaces = visible;
  return {};
}

std::optional<Monitor> FakeShell::primary_monitor() {
  std::lock_guard lock(mutex_);
  // set_monitors takes the index unchecked, so one past the end of the list is treated as having
  // no primary monitor.
  if (!primary_ || *primary_ >= monitors_.size()) return std::nullopt;
  return monitors_[*primary_];
}

// Goes by the window's top-left corner alone, not by its size. A window outside all the monitors
// is given the primary one, and none if there is no usable primary; an unknown label gives none
// too.
std::optional<Monitor> FakeShell::monitor_of_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  const auto p = it->second.position;
  for (const auto& m : monitors_) {
    // The right and bottom edges are excluded: on a monitor 1920 wide starting at 0, x = 1919 is
    // inside, and x = 1920 belongs to a neighbour that starts there. If monitors overlap, the
    // first in the list wins.
    if (p.x >= m.x && p.x < m.x + m.width && p.y >= m.y && p.y < m.y + m.height) return m;
  }
  if (primary_ && *primary_ < monitors_.size()) return monitors_[*primary_];
  return std::nullopt;
}

std::vector<Monitor> FakeShell::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::optional<PhysicalPoint> FakeShell::cursor_position() {
  std::lock_guard lock(mutex_);
  return cursor_;
}

Status FakeShell::set_app_theme(AppTheme theme) {
  record(fmt::format("set_theme({})", theme == AppTheme::dark    ? "dark"
                                      : theme == AppTheme::light ? "light"
                                                                 : "system"));
  std::lock_guard lock(mutex_);
  theme_ = theme;
  return {};
}

Status FakeShell::create_tray(const std::string& id, const std::string& tooltip,
                              const std::vector<TrayItem>& items,
                              std::function<void(const std::string&)> on_item) {
  record(fmt::format("create_tray({}, {})", id, tooltip));
  std::lock_guard lock(mutex_);
  // A refusal leaves the items and handler of an earlier tray in place.
  if (tray_failure_) return Error(*tray_failure_);
  tray_items_ = items;
  tray_handler_ = std::move(on_item);
  return {};
}

Status FakeShell::register_shortcut(const Shortcut& shortcut, std::function<void()> on_press) {
  record(fmt::format("register_shortcut({}, {})", shortcut.modifiers, shortcut.code));
  std::lock_guard lock(mutex_);
  // Refusals come first, so a scripted message wins over the one for a shortcut that is already
  // held.
  for (const auto& [refused, message] : refused_shortcuts_) {
    if (refused == shortcut) return Error(message);
  }
  for (const auto& [held, fn] : shortcuts_) {
    if (held == shortcut) return Error("HotKey already registered");
  }
  shortcuts_.emplace_back(shortcut, std::move(on_press));
  return {};
}

Status FakeShell::unregister_all_shortcuts() {
  record("unregister_all_shortcuts()");
  std::lock_guard lock(mutex_);
  // Scripted refusals stay: a refused shortcut is still refused when registered again.
  shortcuts_.clear();
  return {};
}

Status FakeShell::set_launch_at_login(bool enabled) {
  record(fmt::format("launch_at_login({})", enabled));
  std::lock_guard lock(mutex_);
  // One scripted failure covers both setting and reading. The stored choice keeps its earlier
  // value.
  if (launch_failure_) return Error(*launch_failure_);
  launch_at_login_ = enabled;
  return {};
}

Result<bool> FakeShell::launch_at_login_enabled() {
  std::lock_guard lock(mutex_);
  if (launch_failure_) return Error(*launch_failure_);
  // A value that was never set reads as false here; launch_at_login() tells the two apart.
  return launch_at_login_.value_or(false);
}

// Can fail in two ways. A failure from fail_open_url is returned at once, and then neither the
// opener nor `ended` is called. One from fail_opener comes later: this call still returns success
// and `ended` receives the error.
Status FakeShell::open_url(std::string_view url, std::function<void(Status)> ended) {
  record(fmt::format("open_url({})", url));
  std::function<void(const std::string&)> opener;
  std::optional<std::string> opener_failure;
  {
    std::lock_guard lock(mutex_);
    // Added before the failure check, so opened_urls() lists failed attempts too.
    opened_urls_.emplace_back(url);
    if (open_url_failure_) return Error(*open_url_failure_);
    opener = url_opener_;
    opener_failure = opener_failure_;
  }
  if (opener) opener(std::string(url));
  // The opener's end is told later, from the main thread, as the real shell does.
  if (ended) {
    // The outcome was copied when the call was made, so a fail_opener that comes afterwards does
    // not change it. Even a caller on the main thread gets back from open_url before `ended` runs.
    post_main([ended = std::move(ended), opener_failure] {
      ended(opener_failure ? Status(Error(*opener_failure)) : Status());
    });
  }
  return {};
}

Status FakeShell::reveal_path(std::string_view path) {
  record(fmt::format("reveal_path({})", path));
  std::lock_guard lock(mutex_);
  // Stored before the failure check, so revealed_paths() includes paths whose reveal was refused.
  revealed_paths_.emplace_back(path);
  if (reveal_failure_) return Error(*reveal_failure_);
  return {};
}

Status FakeShell::notify(std::string_view title, std::string_view body) {
  record(fmt::format("notify({}, {})", title, body));
  std::function<void(const std::string&, const std::string&)> observer;
  {
    std::lock_guard lock(mutex_);
    notifications_.emplace_back(title, body);
    observer = notification_observer_;
  }
  // Runs on the caller's thread, after the notification is stored.
  if (observer) observer(std::string(title), std::string(body));
  return {};
}

// The answer is fixed when the dialog is asked for, not when `done` runs. `done` is queued for the
// main thread even if the caller is on it, so it does not run inside this call.
void FakeShell::pick_folder(std::string_view title, std::function<void(std::optional<std::string>)> done) {
  record(fmt::format("pick_folder({})", title));
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    answer = folder_answer_;
  }
  post_main([done = std::move(done), answer] { done(answer); });
}

// Just notes the code: the main thread keeps running, and a second exit overwrites the first code.
void FakeShell::exit(int code) {
  record(fmt::format("exit({})", code));
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

std::vector<RecordedEvent> FakeShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> FakeShell::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

// Leaves timeline_ alone, so emitted events can still be read there; clear_calls is what empties
// it.
void FakeShell::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

// Tests the predicate at once, then again when an event is recorded, until it holds or time runs
// out; false means it still did not hold at the end. The predicate runs with mutex_ held, so it
// must judge by the list it is given: calling events() from it would deadlock.
bool FakeShell::wait_for_events(const std::function<bool(const std::vector<RecordedEvent>&)>& predicate,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return events_changed_.wait_for(lock, timeout, [&] { return predicate(events_); });
}

std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeShell::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  // Drops the emitted events from the timeline along with the calls; events_ keeps its own copies.
  timeline_.clear();
}

std::vector<std::string> FakeShell::timeline() const {
  std::lock_guard lock(mutex_);
  return timeline_;
}

FakeWindow FakeShell::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  // An unknown label gives a default window, not an error; has_window tells the difference.
  return it == windows_.end() ? FakeWindow{} : it->second;
}

// A label already in use has its window replaced, state and all.
void FakeShell::add_window(const std::string& label, FakeWindow window) {
  std::lock_guard lock(mutex_);
  windows_[label] = window;
}

void FakeShell::remove_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

void FakeShell::set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary;
}

void FakeShell::set_cursor(std::optional<PhysicalPoint> position) {
  std::lock_guard lock(mutex_);
  cursor_ = position;
}

// `op` must be the word passed to window_op, such as "show", "size" or "workspaces"; another word
// has no effect. The failure holds for this label alone and is not used up by a call.
void FakeShell::fail_window_op(const std::string& op, const std::string& label) {
  std::lock_guard lock(mutex_);
  failing_ops_.insert({op, label});
}

void FakeShell::refuse_shortcut(const Shortcut& shortcut, std::string message) {
  std::lock_guard lock(mutex_);
  refused_shortcuts_.emplace_back(shortcut, std::move(message));
}

void FakeShell::fail_tray(std::string message) {
  std::lock_guard lock(mutex_);
  tray_failure_ = std::move(message);
}

void FakeShell::fail_launch_at_login(std::string message) {
  std::lock_guard lock(mutex_);
  launch_failure_ = std::move(message);
}

void FakeShell::answer_folder_dialog(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  folder_answer_ = std::move(path);
}

// Returns after the handler has finished, so its effects can be checked straight away. False means
// the shortcut is not held or was registered with an empty handler.
bool FakeShell::press_shortcut(const Shortcut& shortcut) {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [held, fn] : shortcuts_) {
      if (held == shortcut) handler = fn;
    }
  }
  if (!handler) return false;
  // Run from a copy with mutex_ released, so the handler may itself register or clear shortcuts.
  run_on_main(handler);
  return true;
}

bool FakeShell::choose_tray_item(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = tray_handler_;
  }
  if (!handler) return false;
  // The id is passed on without being looked up in tray_items_, so an id that is not in the menu
  // reaches the handler too.
  run_on_main([&] { handler(id); });
  return true;
}

bool FakeShell::send_window_event(const WindowEvent& event) {
  std::function<bool(const WindowEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = window_event_handler_;
  }
  // Stays false without a handler. The lambda can write to it by reference because run_on_main
  // waits for the lambda to end.
  bool prevented = false;
  if (handler) run_on_main([&] { prevented = handler(event); });
  return prevented;
}

// Does not wait for the handler, unlike the methods that press shortcuts or send window events; a
// test must wait for the reply or call flush_main.
void FakeShell::send_ipc(IpcRequest request) {
  std::function<void(IpcRequest)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = ipc_handler_;
  }
  if (!handler) {
    // With no handler set, the reply comes at once on the caller's thread.
    request.reply(Error(fmt::format("Command {} not found", request.command)));
    return;
  }
  // `mutable` lets the request be moved out of the lambda, which runs once. As post_main takes a
  // std::function, the request type must still be copyable.
  post_main([handler, request = std::move(request)]() mutable { handler(std::move(request)); });
}

std::optional<AppTheme> FakeShell::theme() const {
  std::lock_guard lock(mutex_);
  return theme_;
}

std::vector<Shortcut> FakeShell::shortcuts() const {
  std::lock_guard lock(mutex_);
  std::vector<Shortcut> out;
  for (const auto& [s, fn] : shortcuts_)
    out.push_back(s);
  return out;
}

std::optional<std::vector<TrayItem>> FakeShell::tray_items() const {
  std::lock_guard lock(mutex_);
  return tray_items_;
}

std::optional<bool> FakeShell::launch_at_login() const {
  std::lock_guard lock(mutex_);
  return launch_at_login_;
}

std::vector<std::string> FakeShell::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

std::vector<std::pair<std::string, std::string>> FakeShell::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::optional<int> FakeShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void FakeShell::fail_reveal(std::string message) {
  std::lock_guard lock(mutex_);
  reveal_failure_ = std::move(message);
}

std::vector<std::string> FakeShell::revealed_paths() const {
  std::lock_guard lock(mutex_);
  return revealed_paths_;
}

// Makes open_url itself fail, whereas fail_opener leaves it succeeding and sends the error to its
// `ended` callback.
void FakeShell::fail_open_url(std::string message) {
  std::lock_guard lock(mutex_);
  open_url_failure_ = std::move(message);
}

void FakeShell::fail_opener(std::string message) {
  std::lock_guard lock(mutex_);
  opener_failure_ = std::move(message);
}

// The opener is called on the thread that calls open_url, before the end is posted, so it sees the
// address first.
void FakeShell::set_url_opener(std::function<void(const std::string&)> opener) {
  std::lock_guard lock(mutex_);
  url_opener_ = std::move(opener);
}

}  // namespace kivo::testing
