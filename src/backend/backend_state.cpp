/*
 * Keeps the sign-in tokens in memory and mirrors them to a file. A change takes effect in memory
 * at once and gets a number; one writer at a time, on the blocking pool, does the file work, and
 * persisted waits for that number up to a limit. queue_mutex_ guards the queue, the flags and the
 * waiters, and mutex_ the pair itself; where both are held, queue_mutex_ is taken first. Token
 * refreshes are shared through a flight under a lock of its own.
 */
#include "backend/backend_state.h"

#include <exception>

#include <boost/asio/post.hpp>

#include "runtime/blocking.h"
#include "util/log.h"

namespace kivo {

BackendState::BackendState(std::shared_ptr<TokenStore> store, std::optional<AuthTokens> initial)
    : store_(std::move(store)), tokens_(std::move(initial)) {}

// The file is still to be read: loaded() waits for run_writer to do that, so load_in_background
// has to be called.
BackendState::BackendState(std::shared_ptr<TokenStore> store) : store_(std::move(store)), loaded_(false) {}

std::optional<AuthTokens> BackendState::tokens() const {
  std::shared_lock lock(mutex_);
  return tokens_;
}

void BackendState::load_in_background() {
  std::lock_guard lock(queue_mutex_);
  if (loaded_ || load_pending_) return;
  load_pending_ = true;
  // A running writer looks at load_pending_ again under this lock before it stops, so it picks the
  // load up.
  if (writer_running_) return;
  writer_running_ = true;
  asio::post(blocking_pool(), [self = shared_from_this()] { self->run_writer(); });
}

Task<void> BackendState::loaded() {
  const Executor executor = co_await asio::this_coro::executor;
  std::optional<OneShot<bool>::Receiver> receiver;
  {
    // Test and enrolment share one lock, so a load that ends in between cannot miss this waiter.
    // The wait itself comes after the lock is released.
    std::lock_guard lock(queue_mutex_);
    if (!loaded_) {
      auto [sender, waiting] = OneShot<bool>::make(executor);
      load_waiters_.push_back(std::move(sender));
      receiver.emplace(std::move(waiting));
    }
  }
  if (receiver) (void)co_await receiver->wait(kTokenFileWaitLimit);
}

// Call with queue_mutex_ held, which keeps the numbers in the same order as the pairs put in
// memory.
std::uint64_t BackendState::change_locked(std::optional<AuthTokens> next) {
  {
    std::unique_lock lock(mutex_);
    tokens_ = next;
  }
  // The outer optional says that a write is waiting; the inner one is empty for a sign-out. A
  // newer change overwrites one not yet taken, so the file may skip states in between.
  pending_.emplace(std::move(next));
  const std::uint64_t change = ++changes_;
  if (!writer_running_) {
    writer_running_ = true;
    asio::post(blocking_pool(), [self = shared_from_this()] { self->run_writer(); });
  }
  return change;
}

std::uint64_t BackendState::replace(std::optional<AuthTokens> next) {
  std::lock_guard lock(queue_mutex_);
  return change_locked(std::move(next));
}

// `expected` runs under queue_mutex_, so it must not call back into functions that take that lock.
// An empty result means that nothing was changed.
std::optional<std::uint64_t> BackendState::replace_if(
    const std::function<bool(const std::optional<AuthTokens>&)>& expected, std::optional<AuthTokens> next) {
  std::lock_guard lock(queue_mutex_);
  // Every change holds queue_mutex_, so the pair cannot move between this look and the change.
  if (!expected(tokens())) return std::nullopt;
  return change_locked(std::move(next));
}

Task<void> BackendState::persisted(std::uint64_t change) {
  const Executor executor = co_await asio::this_coro::executor;
  std::optional<OneShot<bool>::Receiver> receiver;
  {
    std::lock_guard lock(queue_mutex_);
    if (written_ < change) {
      auto [sender, waiting] = OneShot<bool>::make(executor);
      write_waiters_.push_back(Waiter{change, std::move(sender)});
      receiver.emplace(std::move(waiting));
    }
  }
  if (receiver) (void)co_await receiver->wait(kTokenFileWaitLimit);
}

bool BackendState::flush(Clock::duration limit) {
  std::unique_lock lock(queue_mutex_);
  return idle_.wait_for(lock, limit, [this] { return !writer_running_; });
}

void BackendState::write_file(const std::optional<AuthTokens>& value) {
  Status saved;
  // An exception let through would leave run_writer with writer_running_ still set, and no later
  // writer would start.
  try {
    saved = store_->save(value);
  } catch (const std::exception& error) {
    saved = Error(error.what());
  }
  if (!saved) log_error("backend", "could not persist tokens.json", saved.error());
}

void BackendState::run_writer() {
  for (;;) {
    bool load = false;
    std::optional<AuthTokens> value;
    std::uint64_t change = 0;
    {
      std::lock_guard lock(queue_mutex_);
      if (load_pending_) {
        load = true;
        load_pending_ = false;
      } else if (pending_) {
        value = std::move(*pending_);
        pending_.reset();
        // Read under the same lock as the value, so it is that value's number. If changes 2 and 3
        // arrive while 1 is being written, the next pass saves 3 and wakes the waiters of both.
        change = changes_;
      } else {
        // Cleared under the lock that change_locked's callers hold, so a change is either seen
        // above or finds the flag down and posts a new writer.
        writer_running_ = false;
        idle_.notify_all();
        return;
      }
    }

    if (load) {
      std::optional<AuthTokens> stored;
      try {
        stored = store_->load();
      } catch (const std::exception&) {
        // Read like an unreadable file: signed out.
      }
      std::vector<OneShot<bool>::Sender> woken;
      {
        std::lock_guard lock(queue_mutex_);
        // A sign-in or sign-out that came first is the newer state.
        if (changes_ == 0) {
          std::unique_lock tokens_lock(mutex_);
          tokens_ = std::move(stored);
        }
        loaded_ = true;
        woken.swap(load_waiters_);
      }
      for (auto& waiter : woken)
        waiter.send(true);
      continue;
    }

    // No lock is held during the file work, so tokens() does not wait for the disk.
    write_file(value);
    std::vector<Waiter> woken;
    {
      std::lock_guard lock(queue_mutex_);
      // Advances after a failed save too: the waiters learn that the write was tried, not that it
      // worked.
      written_ = change;
      std::erase_if(write_waiters_, [&](Waiter& waiter) {
        if (waiter.change > written_) return false;
        woken.push_back(std::move(waiter));
        return true;
      });
    }
    for (auto& waiter : woken)
      waiter.sender.send(true);
  }
}

// A caller with the current flight's token joins it. Another token starts a new flight with that
// caller as leader; the old one lives on through those who still hold it.
std::shared_ptr<RefreshFlight> BackendState::join_refresh(const std::string& refresh_token, bool& leader) {
  std::lock_guard lock(refresh_mutex_);
  if (flight_ && flight_->refresh_token == refresh_token) {
    leader = false;
    return flight_;
  }
  flight_ = std::make_shared<RefreshFlight>();
  flight_->refresh_token = refresh_token;
  leader = true;
  return flight_;
}

void BackendState::end_refresh(const std::shared_ptr<RefreshFlight>& flight) {
  std::lock_guard lock(refresh_mutex_);
  // Compares the flight itself, so one that ends late does not clear its successor.
  if (flight_ == flight) flight_.reset();
}

std::shared_ptr<BackendState> register_backend_state(App& app, std::shared_ptr<DataProtection> protection,
                                                     TokenStore::FolderResolver config_dir) {
  auto store = std::make_shared<TokenStore>(std::move(protection), std::move(config_dir));
  auto state = app.manage(std::make_shared<BackendState>(std::move(store)));
  state->load_in_background();
  return state;
}

std::optional<AuthTokens> load_tokens(const TokenStore& store) {
  return store.load();
}

Task<void> tokens_loaded(const App& app) {
  if (auto state = app.state<BackendState>()) co_await state->loaded();
}

Result<std::filesystem::path> tokens_file_path(const App& app) {
  auto state = app.state<BackendState>();
  if (!state) return TokenStore(nullptr).path();
  return state->store().path();
}

Task<void> set_tokens(const App& app, std::optional<AuthTokens> tokens) {
  const bool signed_out = !tokens;
  if (auto state = app.state<BackendState>()) {
    const std::uint64_t change = state->replace(std::move(tokens));
    co_await state->persisted(change);
  }
  // Emitted for sign-outs only, after the wait for the write, and even without a backend state.
  if (signed_out) app.emit(kSignedOutEvent, OrderedJson(nullptr));
}

void flush_token_file(const App& app, Clock::duration limit) {
  if (auto state = app.state<BackendState>()) (void)state->flush(limit);
}

namespace {

// One token of the pair in force; none when signed out or without a backend state.
std::optional<std::string> token_in_force(const App& app, std::string AuthTokens::*token) {
  auto state = app.state<BackendState>();
  if (!state) return std::nullopt;
  auto tokens = state->tokens();
  if (!tokens) return std::nullopt;
  return std::move((*tokens).*token);
}

}  // namespace

std::optional<std::string> current_access_token(const App& app) {
  return token_in_force(app, &AuthTokens::access_token);
}

std::optional<std::string> current_refresh_token(const App& app) {
  return token_in_force(app, &AuthTokens::refresh_token);
}

}  // namespace kivo
