#include "platform/linux/x11_clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/linux/x11_connection.h"
#include "platform/platform.h"
#include "util/utf8.h"

namespace kivo::x11 {
namespace {

using namespace std::chrono_literals;

// How long the owner waits for the server's timestamp when it takes the clipboard.
constexpr Clock::duration kTimestampWait = 2s;

std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  for (char32_t c : utf8_decode(text))
    out += c < 0x100 ? static_cast<char>(c) : '?';
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (char c : bytes)
    utf8_append(out, static_cast<unsigned char>(c));
  return out;
}

int poll_timeout_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Reads events until one matches or the deadline passes; events that do not match are dropped.
bool wait_for_event(Connection& x, Clock::time_point deadline,
                    const std::function<bool(const XEvent&)>& match, XEvent& out) {
  Display* d = x.display();
  for (;;) {
    while (!x.lost() && XPending(d) > 0) {
      XNextEvent(d, &out);
      if (match(out)) return true;
    }
    if (x.lost() || Clock::now() >= deadline) return false;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, poll_timeout_ms(deadline));
  }
}

// The whole value of a window property, deleted as it is read.
struct Property {
  Atom type = None;
  int format = 0;
  std::string bytes;
};

std::optional<Property> take_property(Connection& x, ::Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x.display(), window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type,
                         &format, &items, &remaining, &data) != Success) {
    return std::nullopt;
  }
  Property value{type, format, {}};
  if (data != nullptr && format == 8) value.bytes.assign(reinterpret_cast<const char*>(data), items);
  if (data != nullptr) XFree(data);
  return value;
}

// ---------------------------------------------------------------------------------------------------------
// The process's owner of the CLIPBOARD selection: one thread with its own connection and window.

class SelectionOwner {
 public:
  // The owner on the display DISPLAY names, started on first use. Errors: those of Connection::open.
  static Result<std::shared_ptr<SelectionOwner>> get() {
    const char* name = std::getenv("DISPLAY");
    std::lock_guard lock(instance_mutex());
    auto& slot = instance();
    if (slot && name != nullptr && slot->display_name_ == name && !slot->stopped()) return slot;
    slot.reset();  // another display, or a server that went away
    KIVO_TRY(auto connection, Connection::open());
    slot = std::shared_ptr<SelectionOwner>(new SelectionOwner(std::move(connection)));
    return slot;
  }

  // The running owner of the display DISPLAY names, if there is one.
  static std::shared_ptr<SelectionOwner> existing() {
    const char* name = std::getenv("DISPLAY");
    std::lock_guard lock(instance_mutex());
    auto& slot = instance();
    if (slot && name != nullptr && slot->display_name_ == name && !slot->stopped()) return slot;
    return nullptr;
  }

  ~SelectionOwner() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    close(wake_fd_);
    // The window goes with the connection.
  }

  ::Window window() const { return window_; }

  // Takes the clipboard with `text`; gives the generation of this text.
  Result<std::uint64_t> own(std::string text) {
    auto text_ptr = std::make_shared<const std::string>(std::move(text));
    return run_on_thread<Result<std::uint64_t>>([this, text_ptr]() -> Result<std::uint64_t> {
      if (x_->lost()) return Error("the X server went away");
      KIVO_TRY(const Time time, server_time());
      XSetSelectionOwner(x_->display(), clipboard_, window_, time);
      const bool owning = XGetSelectionOwner(x_->display(), clipboard_) == window_;
      if (auto status = x_->check(); !status) return std::move(status).error();
      if (!owning) return Error("another program holds on to it");
      std::lock_guard lock(mutex_);
      text_ = text_ptr;
      owned_at_ = time;
      return ++generation_;
    });
  }

  // Leaves the clipboard without owner.
  void disown() {
    (void)run_on_thread<bool>([this] {
      if (x_->lost()) return false;
      XSetSelectionOwner(x_->display(), clipboard_, None, CurrentTime);
      (void)x_->check();
      std::lock_guard lock(mutex_);
      text_.reset();
      return true;
    });
  }

  // The text this owner serves, when the server says it owns the clipboard (asked on `reader`).
  std::optional<std::string> text_if_owner(Connection& reader, Atom clipboard) {
    if (XGetSelectionOwner(reader.display(), clipboard) != window_) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!text_) return std::nullopt;
    return *text_;
  }

  // Waits until a reader asked for the text of `generation` (or a later one), or until `deadline`.
  void wait_served(std::uint64_t generation, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    served_changed_.wait_until(lock, deadline, [&] { return served_ >= generation || stop_; });
  }

 private:
  struct Transfer {
    std::shared_ptr<const std::string> data;
    Atom type = None;
    std::size_t offset = 0;
    Clock::time_point deadline;
  };
  using TransferKey = std::pair<::Window, Atom>;  // requestor, property

  explicit SelectionOwner(std::unique_ptr<Connection> connection)
      : x_(std::move(connection)), display_name_(x_->name()) {
    Display* d = x_->display();
    window_ = XCreateSimpleWindow(d, x_->root(), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, window_, PropertyChangeMask);
    clipboard_ = x_->atom("CLIPBOARD");
    targets_ = x_->atom("TARGETS");
    timestamp_ = x_->atom("TIMESTAMP");
    utf8_ = x_->atom("UTF8_STRING");
    text_target_ = x_->atom("TEXT");
    mime_utf8_ = x_->atom("text/plain;charset=utf-8");
    incr_ = x_->atom("INCR");
    stamp_property_ = x_->atom("KIVO_TIMESTAMP");
    XFlush(d);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }

  static std::mutex& instance_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
  }
  static std::shared_ptr<SelectionOwner>& instance() {
    static std::shared_ptr<SelectionOwner> slot;
    return slot;
  }

  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stop_ || x_->lost();
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }

  // Runs `work` on the owner's thread (the only one that uses its connection) and waits for its value.
  template <typename T>
  T run_on_thread(std::function<T()> work) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(work));
    auto future = task->get_future();
    {
      std::lock_guard lock(mutex_);
      if (stop_) {
        if constexpr (std::is_same_v<T, bool>)
          return false;
        else
          return Error("the clipboard owner has stopped");
      }
      commands_.push_back([task] { (*task)(); });
    }
    wake();
    return future.get();
  }

  // A timestamp from the server: the time of a zero-length change of a property of our own window.
  Result<Time> server_time() {
    Display* d = x_->display();
    XChangeProperty(d, window_, stamp_property_, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    const bool got = wait_until_event(
        Clock::now() + kTimestampWait,
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == window_ &&
                 e.xproperty.atom == stamp_property_;
        },
        event);
    if (!got) return Error("the X server sent no timestamp");
    return event.xproperty.time;
  }

  // Like wait_for_event, but every other event is handled as usual meanwhile.
  bool wait_until_event(Clock::time_point deadline, const std::function<bool(const XEvent&)>& match,
                        XEvent& out) {
    return wait_for_event(
        *x_, deadline,
        [&](const XEvent& event) {
          if (match(event)) return true;
          handle(event);
          return false;
        },
        out);
  }

  void run() {
    Display* d = x_->display();
    for (;;) {
      std::deque<std::function<void()>> commands;
      {
        std::lock_guard lock(mutex_);
        if (stop_) break;
        commands.swap(commands_);
      }
      for (auto& command : commands)
        command();
      XEvent event;
      while (!x_->lost() && XPending(d) > 0) {
        XNextEvent(d, &event);
        handle(event);
      }
      (void)x_->take_error();  // a reader's window that went away during a transfer
      drop_stale_transfers();
      if (x_->lost()) break;
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      const int timeout = transfers_.empty() ? -1 : poll_timeout_ms(next_deadline());
      poll(fds, 2, timeout);
      if (fds[1].revents & POLLIN) {
        std::uint64_t count;
        (void)!read(wake_fd_, &count, sizeof count);
      }
    }
    // Commands that came too late still get their answer; none comes after this.
    std::deque<std::function<void()>> late;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      late.swap(commands_);
    }
    for (auto& command : late)
      command();
    served_changed_.notify_all();
  }

  void handle(const XEvent& event) {
    switch (event.type) {
      case SelectionRequest:
        serve(event.xselectionrequest);
        break;
      case SelectionClear:
        // Stale when we took the clipboard again since; the server knows.
        if (event.xselectionclear.selection == clipboard_ &&
            XGetSelectionOwner(x_->display(), clipboard_) != window_) {
          std::lock_guard lock(mutex_);
          text_.reset();
        }
        break;
      case PropertyNotify:
        if (event.xproperty.state == PropertyDelete)
          continue_transfer(event.xproperty.window, event.xproperty.atom);
        break;
      default:
        break;
    }
  }

  void serve(const XSelectionRequestEvent& request) {
    Display* d = x_->display();
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;  // refused unless set below
    const Atom property = request.property != None ? request.property : request.target;  // old clients

    std::shared_ptr<const std::string> text;
    Time owned_at;
    std::uint64_t generation;
    {
      std::lock_guard lock(mutex_);
      text = text_;
      owned_at = owned_at_;
      generation = generation_;
    }
    if (text && request.selection == clipboard_ && request.owner == window_) {
      const Atom target = request.target;
      if (target == targets_) {
        const Atom offered[] = {targets_, timestamp_, utf8_, XA_STRING, text_target_, mime_utf8_};
        XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), std::size(offered));
        reply.property = property;
      } else if (target == timestamp_) {
        const long stamp = static_cast<long>(owned_at);
        XChangeProperty(d, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&stamp), 1);
        reply.property = property;
      } else if (target == utf8_ || target == text_target_ || target == mime_utf8_ || target == XA_STRING) {
        const bool latin1 = target == XA_STRING;
        auto data = latin1 ? std::make_shared<const std::string>(utf8_to_latin1(*text)) : text;
        send_text(request.requestor, property,
                  latin1 ? XA_STRING : (target == mime_utf8_ ? mime_utf8_ : utf8_), std::move(data));
        reply.property = property;
        std::lock_guard lock(mutex_);
        served_ = std::max(served_, generation);
        served_changed_.notify_all();
      }
    }
    XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
  }

  void send_text(::Window requestor, Atom property, Atom type, std::shared_ptr<const std::string> data) {
    Display* d = x_->display();
    if (data->size() <= kIncrChunkBytes) {
      XChangeProperty(d, requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data->data()), static_cast<int>(data->size()));
      return;
    }
    // INCR: announce the size; each time the reader deletes the property, the next piece follows, and an
    // empty piece ends the transfer.
    XSelectInput(d, requestor, PropertyChangeMask);
    const long size = static_cast<long>(data->size());
    XChangeProperty(d, requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    transfers_[{requestor, property}] = Transfer{std::move(data), type, 0, Clock::now() + kTransferIdle};
  }

  void continue_transfer(::Window requestor, Atom property) {
    auto it = transfers_.find({requestor, property});
    if (it == transfers_.end()) return;
    Transfer& transfer = it->second;
    const std::size_t piece = std::min(kIncrChunkBytes, transfer.data->size() - transfer.offset);
    XChangeProperty(x_->display(), requestor, property, transfer.type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(transfer.data->data() + transfer.offset),
                    static_cast<int>(piece));
    transfer.offset += piece;
    transfer.deadline = Clock::now() + kTransferIdle;
    if (piece == 0) end_transfer(it);
    XFlush(x_->display());
  }

  void end_transfer(std::map<TransferKey, Transfer>::iterator it) {
    const ::Window requestor = it->first.first;
    transfers_.erase(it);
    const bool more = std::any_of(transfers_.begin(), transfers_.end(),
                                  [&](const auto& entry) { return entry.first.first == requestor; });
    if (!more) XSelectInput(x_->display(), requestor, NoEventMask);
  }

  void drop_stale_transfers() {
    const auto now = Clock::now();
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      auto current = it++;
      if (current->second.deadline <= now) end_transfer(current);
    }
  }

  Clock::time_point next_deadline() const {
    Clock::time_point next = Clock::time_point::max();
    for (const auto& [key, transfer] : transfers_)
      next = std::min(next, transfer.deadline);
    return next;
  }

  std::unique_ptr<Connection> x_;
  std::string display_name_;
  ::Window window_ = None;
  Atom clipboard_, targets_, timestamp_, utf8_, text_target_, mime_utf8_, incr_, stamp_property_;
  int wake_fd_ = -1;
  std::map<TransferKey, Transfer> transfers_;  // the owner's thread alone

  mutable std::mutex mutex_;
  std::condition_variable served_changed_;
  bool stop_ = false;
  std::deque<std::function<void()>> commands_;
  std::shared_ptr<const std::string> text_;  // null: not owning
  Time owned_at_ = CurrentTime;
  std::uint64_t generation_ = 0;  // of the text taken last
  std::uint64_t served_ = 0;      // the latest generation a reader asked for
  std::thread thread_;
};

}  // namespace

std::optional<std::string> X11Clipboard::read_text() {
  auto opened = Connection::open();
  if (!opened) return std::nullopt;
  Connection& x = **opened;
  Display* d = x.display();
  const Atom clipboard = x.atom("CLIPBOARD");
  const ::Window owner = XGetSelectionOwner(d, clipboard);
  if (owner == None) return std::nullopt;
  if (auto ours = SelectionOwner::existing(); ours && owner == ours->window())
    return ours->text_if_owner(x, clipboard);

  const Atom property = x.atom("KIVO_CLIPBOARD");
  const Atom incr = x.atom("INCR");
  const Atom utf8 = x.atom("UTF8_STRING");
  const ::Window window = XCreateSimpleWindow(d, x.root(), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(d, window, PropertyChangeMask);
  std::optional<std::string> text;
  for (const Atom target : {utf8, static_cast<Atom>(XA_STRING)}) {
    XConvertSelection(d, clipboard, target, property, window, CurrentTime);
    XFlush(d);
    XEvent event;
    const bool answered = wait_for_event(
        x, Clock::now() + read_timeout_,
        [&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.requestor == window; },
        event);
    if (!answered) break;                             // an owner that does not answer is not asked again
    if (event.xselection.property == None) continue;  // this form refused: try the next
    auto value = take_property(x, window, property);
    if (!value) break;
    if (value->type == incr) {
      // The pieces follow, each after we deleted the one before; an empty one ends them.
      std::string whole;
      Atom type = None;
      for (;;) {
        const bool more = wait_for_event(
            x, Clock::now() + read_timeout_,
            [&](const XEvent& e) {
              return e.type == PropertyNotify && e.xproperty.window == window &&
                     e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
            },
            event);
        if (!more) break;
        auto piece = take_property(x, window, property);
        if (!piece) break;
        if (piece->bytes.empty()) {
          value = Property{type, 8, std::move(whole)};
          break;
        }
        type = piece->type;
        whole += piece->bytes;
      }
      if (value->type == incr) break;  // cut off
    }
    text = value->type == XA_STRING ? latin1_to_utf8(value->bytes) : utf8_sanitize(value->bytes);
    break;
  }
  XDestroyWindow(d, window);
  (void)x.check();
  return text;
}

void X11Clipboard::clear() {
  if (auto owner = SelectionOwner::get()) (*owner)->disown();
}

Status X11Clipboard::write_text(std::string_view text) {
  KIVO_TRY(auto owner, SelectionOwner::get());
  auto generation = owner->own(std::string(text));
  if (!generation) return std::move(generation).error().wrap("cannot take the X clipboard");
  written_ = *generation;
  return {};
}

void X11Clipboard::wait_for_reader(Clock::duration at_most) {
  if (written_ == 0) return;
  if (auto owner = SelectionOwner::existing()) owner->wait_served(written_, Clock::now() + at_most);
}

}  // namespace kivo::x11
