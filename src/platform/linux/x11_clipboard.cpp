#include "platform/linux/x11_clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
#include <vector>

#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_foreground.h"
#include "platform/platform.h"
#include "util/utf8.h"

namespace kivo::x11 {
namespace {

using namespace std::chrono_literals;

// How long the owner waits for the server's timestamp when it takes the clipboard.
constexpr Clock::duration kTimestampWait = 2s;
// How often a wait for a program to take the clipboard looks.
constexpr Clock::duration kHolderPoll = 10ms;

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

  // Asks the clipboard manager to take over the text this owner serves (the freedesktop.org clipboard
  // manager protocol: a SAVE_TARGETS conversion of CLIPBOARD_MANAGER, during which the manager reads the
  // clipboard from us) and waits up to `wait` for it to say it did.
  Status hand_over(Clock::duration wait) {
    return run_on_thread<Status>([this, wait]() -> Status {
      if (x_->lost()) return Error("the X server went away");
      Display* d = x_->display();
      {
        std::lock_guard lock(mutex_);
        if (!text_) return {};
      }
      if (XGetSelectionOwner(d, clipboard_) != window_) return {};
      if (XGetSelectionOwner(d, manager_) == None)
        return Error(std::string(kNoClipboardManager), Error("no program holds CLIPBOARD_MANAGER"));
      const Atom saved[] = {utf8_, mime_utf8_, XA_STRING};
      XChangeProperty(d, window_, save_property_, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(saved), std::size(saved));
      KIVO_TRY(const Time time, server_time());
      XConvertSelection(d, manager_, save_targets_, save_property_, window_, time);
      XFlush(d);
      XEvent event;
      const bool answered = wait_until_event(
          Clock::now() + wait,
          [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.selection == manager_ &&
                   e.xselection.target == save_targets_;
          },
          event);
      if (!answered)
        return Error(std::string(kNoClipboardManager), Error("the clipboard manager did not answer"));
      if (event.xselection.property == None)
        return Error(std::string(kNoClipboardManager), Error("the clipboard manager refused the text"));
      return {};
    });
  }

  // The text this owner serves, when the server says it owns the clipboard (asked on `reader`).
  std::optional<std::string> text_if_owner(Connection& reader, Atom clipboard) {
    if (XGetSelectionOwner(reader.display(), clipboard) != window_) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!text_) return std::nullopt;
    return *text_;
  }

  // Waits until a reader asked for the text of `generation` (or a later one): true, or until `deadline`
  // or the owner's end: false.
  bool wait_served(std::uint64_t generation, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    served_changed_.wait_until(lock, deadline, [&] { return served_ >= generation || stop_; });
    return served_ >= generation;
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
    manager_ = x_->atom("CLIPBOARD_MANAGER");
    save_targets_ = x_->atom("SAVE_TARGETS");
    multiple_ = x_->atom("MULTIPLE");
    atom_pair_ = x_->atom("ATOM_PAIR");
    save_property_ = x_->atom("KIVO_SAVE_TARGETS");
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

    if (request.selection == clipboard_ && request.owner == window_) {
      if (request.target == multiple_) {
        if (convert_each(request.requestor, property)) reply.property = property;
      } else if (convert(request.requestor, request.target, property)) {
        reply.property = property;
      }
    }
    XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
  }

  // Puts the clipboard's content in the form `target` into `property` of `requestor`; false when there is
  // nothing to give or the form is not one of ours.
  bool convert(::Window requestor, Atom target, Atom property) {
    Display* d = x_->display();
    std::shared_ptr<const std::string> text;
    Time owned_at;
    std::uint64_t generation;
    {
      std::lock_guard lock(mutex_);
      text = text_;
      owned_at = owned_at_;
      generation = generation_;
    }
    if (!text) return false;
    if (target == targets_) {
      const Atom offered[] = {targets_, timestamp_, multiple_, utf8_, XA_STRING, text_target_, mime_utf8_};
      XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), std::size(offered));
      return true;
    }
    if (target == timestamp_) {
      const long stamp = static_cast<long>(owned_at);
      XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&stamp), 1);
      return true;
    }
    if (target != utf8_ && target != text_target_ && target != mime_utf8_ && target != XA_STRING)
      return false;
    const bool latin1 = target == XA_STRING;
    auto data = latin1 ? std::make_shared<const std::string>(utf8_to_latin1(*text)) : text;
    send_text(requestor, property, latin1 ? XA_STRING : (target == mime_utf8_ ? mime_utf8_ : utf8_),
              std::move(data));
    std::lock_guard lock(mutex_);
    served_ = std::max(served_, generation);
    served_changed_.notify_all();
    return true;
  }

  // MULTIPLE: `property` of `requestor` lists pairs of a form and a property; each is converted, and a
  // form that cannot be given is replaced by None in the list.
  bool convert_each(::Window requestor, Atom property) {
    Display* d = x_->display();
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, requestor, property, 0, LONG_MAX / 4, False, AnyPropertyType, &type, &format,
                           &items, &remaining, &data) != Success) {
      return false;
    }
    std::vector<Atom> pairs;
    // Format-32 items come as longs, whatever the size of a long.
    if (data != nullptr && format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      pairs.assign(values, values + (items & ~1ul));
    }
    if (data != nullptr) XFree(data);
    if (pairs.empty()) return false;
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
      if (pairs[i] == multiple_ || !convert(requestor, pairs[i], pairs[i + 1])) pairs[i] = None;
    }
    XChangeProperty(d, requestor, property, atom_pair_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    return true;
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
  Atom clipboard_, manager_, save_targets_, multiple_, atom_pair_, save_property_, targets_, timestamp_,
      utf8_, text_target_, mime_utf8_, incr_, stamp_property_;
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

namespace {

// A form to ask an owner for, and the forms of its answer that are taken as text.
struct TextForm {
  const char* target;
  std::array<const char*, 2> answers;  // nullptr: no second one
};

// In the order they are asked for. TEXT may come back in any encoding: only the plain ones are read.
constexpr std::array<TextForm, 4> kTextForms{{
    {"UTF8_STRING", {"UTF8_STRING", "text/plain;charset=utf-8"}},
    {"text/plain;charset=utf-8", {"text/plain;charset=utf-8", "UTF8_STRING"}},
    {"STRING", {"STRING", nullptr}},
    {"TEXT", {"UTF8_STRING", "STRING"}},
}};

// The whole answer in `property` of `window`, following INCR; none when it was cut off.
std::optional<Property> take_answer(Connection& x, ::Window window, Atom property, Clock::duration timeout) {
  auto value = take_property(x, window, property);
  if (!value || value->type != x.atom("INCR")) return value;
  // The pieces follow, each after we deleted the one before; an empty one ends them.
  std::string whole;
  Atom type = None;
  int format = 0;
  XEvent event;
  for (;;) {
    const bool more = wait_for_event(
        x, Clock::now() + timeout,
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
                 e.xproperty.state == PropertyNewValue;
        },
        event);
    if (!more) return std::nullopt;
    auto piece = take_property(x, window, property);
    if (!piece) return std::nullopt;
    if (piece->bytes.empty()) return Property{type, format, std::move(whole)};
    type = piece->type;
    format = piece->format;
    whole += piece->bytes;
  }
}

}  // namespace

std::optional<std::string> read_selection_text(Connection& x, Atom selection, Clock::duration timeout) {
  Display* d = x.display();
  if (XGetSelectionOwner(d, selection) == None) return std::nullopt;
  const Atom property = x.atom("KIVO_SELECTION");
  const ::Window window = XCreateSimpleWindow(d, x.root(), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(d, window, PropertyChangeMask);
  std::optional<std::string> text;
  for (const TextForm& form : kTextForms) {
    XConvertSelection(d, selection, x.atom(form.target), property, window, CurrentTime);
    XFlush(d);
    XEvent event;
    const bool answered = wait_for_event(
        x, Clock::now() + timeout,
        [&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.requestor == window; },
        event);
    if (!answered) break;                             // an owner that does not answer is not asked again
    if (event.xselection.property == None) continue;  // this form refused: try the next
    const auto value = take_answer(x, window, property, timeout);
    if (!value) break;
    // An answer in a form that is no text (an image, say) is not taken as text.
    const auto is = [&](const char* name) { return name != nullptr && value->type == x.atom(name); };
    if (value->format != 8 || !std::any_of(form.answers.begin(), form.answers.end(), is)) continue;
    text = value->type == XA_STRING ? latin1_to_utf8(value->bytes) : utf8_sanitize(value->bytes);
    break;
  }
  XDestroyWindow(d, window);
  (void)x.check();
  return text;
}

std::optional<std::string> X11Clipboard::read_text() {
  auto opened = Connection::open();
  if (!opened) return std::nullopt;
  Connection& x = **opened;
  const Atom clipboard = x.atom("CLIPBOARD");
  if (auto ours = SelectionOwner::existing();
      ours && XGetSelectionOwner(x.display(), clipboard) == ours->window())
    return ours->text_if_owner(x, clipboard);
  return read_selection_text(x, clipboard, read_timeout_);
}

std::optional<std::string> primary_text_of(const FocusedWindow& window, Clock::duration timeout) {
  auto opened = Connection::open();
  if (!opened) return std::nullopt;
  Connection& x = **opened;
  const Atom primary = XA_PRIMARY;
  const ::Window owner = XGetSelectionOwner(x.display(), primary);
  if (owner == None || !same_program(x, owner, static_cast<::Window>(window.id))) return std::nullopt;
  return read_selection_text(x, primary, timeout);
}

bool X11Clipboard::held() {
  auto opened = Connection::open();
  if (!opened) return false;
  return XGetSelectionOwner((*opened)->display(), (*opened)->atom("CLIPBOARD")) != None;
}

bool X11Clipboard::wait_until_held(Clock::duration at_most) {
  auto opened = Connection::open();
  if (!opened) return false;
  Connection& x = **opened;
  const Atom clipboard = x.atom("CLIPBOARD");
  const auto deadline = Clock::now() + at_most;
  for (;;) {
    if (XGetSelectionOwner(x.display(), clipboard) != None) return true;
    if (x.lost() || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kHolderPoll);
  }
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

bool X11Clipboard::wait_for_reader(Clock::duration at_most) {
  if (written_ == 0) return true;  // nothing written by this clipboard: nothing to wait for
  auto owner = SelectionOwner::existing();
  return owner && owner->wait_served(written_, Clock::now() + at_most);
}

Status hand_clipboard_over(Clock::duration wait) {
  auto owner = SelectionOwner::existing();
  if (!owner) return {};  // this process never held the clipboard on this display
  return owner->hand_over(wait);
}

}  // namespace kivo::x11
