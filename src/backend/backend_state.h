// The backend state: the token pair in force (none: signed out), kept in memory and in "tokens.json".
//
// Readers copy the pair out under a reader lock. Every change of the pair and its file happens under one
// persistence lock, so the file always follows the last change in memory. A refresh stores its new pair
// only while the pair it refreshed is still the one in force: after a sign-out (or a new sign-in) a late
// refresh stores nothing. Requests that meet 401 together share one refresh.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "backend/records.h"
#include "backend/token_store.h"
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

class BackendState {
 public:
  explicit BackendState(std::shared_ptr<TokenStore> store, std::optional<AuthTokens> initial = std::nullopt);

  // A copy of the pair in force.
  std::optional<AuthTokens> tokens() const;
  const TokenStore& store() const { return *store_; }

  // Puts `next` in force and writes (or deletes) the file; a file failure is written as
  // "[backend] could not persist tokens.json: {}" and the new value stays in force.
  void replace(std::optional<AuthTokens> next);
  // The same, only when `expected(current pair)` holds at that moment; returns whether it replaced.
  bool replace_if(const std::function<bool(const std::optional<AuthTokens>&)>& expected,
                  std::optional<AuthTokens> next);

  // The refresh in flight for `refresh_token`; when there is none, a new one that this caller leads
  // (`leader` set).
  std::shared_ptr<RefreshFlight> join_refresh(const std::string& refresh_token, bool& leader);
  void end_refresh(const std::shared_ptr<RefreshFlight>& flight);

 private:
  void persist(const std::optional<AuthTokens>& value);

  std::shared_ptr<TokenStore> store_;
  mutable std::shared_mutex mutex_;  // over tokens_; held only to copy or replace
  std::optional<AuthTokens> tokens_;
  std::mutex persist_mutex_;  // orders every change with its file write
  std::mutex refresh_mutex_;
  std::shared_ptr<RefreshFlight> flight_;
};

// Builds the backend state from "tokens.json" (sealed with `protection`, which may be null) and registers
// it with the application; returns it.
std::shared_ptr<BackendState> register_backend_state(App& app, std::shared_ptr<DataProtection> protection,
                                                     TokenStore::FolderResolver config_dir = {});

// The stored pair read from "tokens.json" (none when signed out or unreadable).
std::optional<AuthTokens> load_tokens(const TokenStore& store);
// The path of "tokens.json", or the message.
Result<std::filesystem::path> tokens_file_path(const App& app);
// Puts the pair in force, in memory and on disk. Without a pair it also emits "auth:signed-out" (null
// payload) to every window, also when nobody was signed in. Never fails.
void set_tokens(const App& app, std::optional<AuthTokens> tokens);
std::optional<std::string> current_access_token(const App& app);
std::optional<std::string> current_refresh_token(const App& app);

inline constexpr std::string_view kSignedOutEvent = "auth:signed-out";

}  // namespace kivo
