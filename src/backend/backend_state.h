// The backend state: the token pair in force (none: signed out), kept in memory and in "tokens.json".
//
// Readers copy the pair out under a reader lock. A change puts the new pair in force at once and queues
// the file's update; one writer on the blocking pool carries the queue out in order, always writing the
// latest pair, so the file follows the last change in memory and a later write is never overtaken by an
// earlier one. Nothing that may block (the Secret Service over D-Bus, fsync) runs on the runtime's threads,
// the main thread or under a lock. At start-up the file is read by the same writer, before anything it
// writes; commands that need the pair wait for that read (`loaded`).
//
// A refresh stores its new pair only while the pair it refreshed is still the one in force: after a
// sign-out (or a new sign-in) a late refresh stores nothing. Requests that meet 401 together share one
// refresh.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "backend/records.h"
#include "backend/token_store.h"
#include "context/app.h"
#include "runtime/oneshot.h"

namespace kivo {

// What a refresh gives the requests that met 401: the access token to send the request again with, or the
// failure that ends them.
struct RefreshStep {
  bool retry = false;
  std::string access_token;
  Error error;
};

// One refresh in flight: its leader sends it and hands the step to every request that joined.
struct RefreshFlight {
  std::string refresh_token;
  std::mutex mutex;
  std::optional<RefreshStep> step;
  std::vector<OneShot<RefreshStep>::Sender> waiters;
};

// A wait for the stored pair or a file write ends at the latest after this long (both end long before,
// unless a keyring prompt stays unanswered).
inline constexpr Clock::duration kTokenFileWaitLimit = std::chrono::hours(1);

class BackendState : public std::enable_shared_from_this<BackendState> {
 public:
  // `initial` is in force from the start; the file is not read.
  BackendState(std::shared_ptr<TokenStore> store, std::optional<AuthTokens> initial);
  // Signed out until load_in_background() has read the file.
  explicit BackendState(std::shared_ptr<TokenStore> store);

  // A copy of the pair in force.
  std::optional<AuthTokens> tokens() const;
  const TokenStore& store() const { return *store_; }

  // Reads "tokens.json" on the blocking pool; the pair read comes in force unless a change came first.
  void load_in_background();
  // Waits until the stored pair has been read (at once when it was, or when nothing was to be read).
  Task<void> loaded();

  // Puts `next` in force and queues the file's update (a write, or a deletion without a pair); returns
  // the change's number for persisted(). A file failure is written as
  // "[backend] could not persist tokens.json: {}" and the new value stays in force.
  std::uint64_t replace(std::optional<AuthTokens> next);
  // The same, only when `expected(current pair)` holds at that moment; the change's number, or none when
  // nothing was replaced.
  std::optional<std::uint64_t> replace_if(
      const std::function<bool(const std::optional<AuthTokens>&)>& expected, std::optional<AuthTokens> next);
  // Waits until the file holds change `change` or a later one.
  Task<void> persisted(std::uint64_t change);
  // Blocks the calling thread until the queue is done, or `limit` has passed; true when it is done.
  bool flush(Clock::duration limit);

  // The refresh in flight for `refresh_token`; when there is none, a new one that this caller leads
  // (`leader` set).
  std::shared_ptr<RefreshFlight> join_refresh(const std::string& refresh_token, bool& leader);
  void end_refresh(const std::shared_ptr<RefreshFlight>& flight);

 private:
  struct Waiter {
    std::uint64_t change = 0;
    OneShot<bool>::Sender sender;
  };

  // Under queue_mutex_: puts `next` in force, queues it and starts the writer when it is idle.
  std::uint64_t change_locked(std::optional<AuthTokens> next);
  // The writer, on the blocking pool: the read, then the queued writes, until nothing is left.
  void run_writer();
  void write_file(const std::optional<AuthTokens>& value);

  std::shared_ptr<TokenStore> store_;
  mutable std::shared_mutex mutex_;  // over tokens_; held only to copy or replace
  std::optional<AuthTokens> tokens_;

  // Over everything below; taken before mutex_ when both are held. Never held across file work.
  std::mutex queue_mutex_;
  std::condition_variable idle_;
  std::uint64_t changes_ = 0;                         // changes put in force so far
  std::uint64_t written_ = 0;                         // the last change the writer has carried out
  std::optional<std::optional<AuthTokens>> pending_;  // the latest change not yet written
  bool load_pending_ = false;
  bool loaded_ = true;
  bool writer_running_ = false;
  std::vector<Waiter> write_waiters_;
  std::vector<OneShot<bool>::Sender> load_waiters_;

  std::mutex refresh_mutex_;
  std::shared_ptr<RefreshFlight> flight_;
};

// Builds the backend state over "tokens.json" (sealed with `protection`, which may be null), registers it
// with the application and starts reading the file on the blocking pool; returns it at once.
std::shared_ptr<BackendState> register_backend_state(App& app, std::shared_ptr<DataProtection> protection,
                                                     TokenStore::FolderResolver config_dir = {});

// The stored pair read from "tokens.json" (none when signed out or unreadable). Blocking.
std::optional<AuthTokens> load_tokens(const TokenStore& store);
// Waits until the stored pair is in force (at once without a backend state). Every command that reads
// the pair awaits it first.
Task<void> tokens_loaded(const App& app);
// The path of "tokens.json", or the message.
Result<std::filesystem::path> tokens_file_path(const App& app);
// Puts the pair in force, in memory at once, and waits until the file follows. Without a pair it then
// emits "auth:signed-out" (null payload) to every window, also when nobody was signed in. Never fails.
Task<void> set_tokens(const App& app, std::optional<AuthTokens> tokens);
// The pair's tokens in force now (callers await tokens_loaded first).
std::optional<std::string> current_access_token(const App& app);
std::optional<std::string> current_refresh_token(const App& app);
// At exit: waits up to `limit` for the token file's queued updates.
void flush_token_file(const App& app, Clock::duration limit);

inline constexpr std::string_view kSignedOutEvent = "auth:signed-out";

}  // namespace kivo
