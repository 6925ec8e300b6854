#include "backend/backend_state.h"

#include "util/log.h"

namespace kivo {

BackendState::BackendState(std::shared_ptr<TokenStore> store, std::optional<AuthTokens> initial)
    : store_(std::move(store)), tokens_(std::move(initial)) {}

std::optional<AuthTokens> BackendState::tokens() const {
  std::shared_lock lock(mutex_);
  return tokens_;
}

void BackendState::persist(const std::optional<AuthTokens>& value) {
  if (auto saved = store_->save(value); !saved) {
    log_error("backend", "could not persist tokens.json", saved.error());
  }
}

void BackendState::replace(std::optional<AuthTokens> next) {
  std::lock_guard persist_lock(persist_mutex_);
  {
    std::unique_lock lock(mutex_);
    tokens_ = next;
  }
  persist(next);
}

bool BackendState::replace_if(const std::function<bool(const std::optional<AuthTokens>&)>& expected,
                              std::optional<AuthTokens> next) {
  std::lock_guard persist_lock(persist_mutex_);
  {
    std::unique_lock lock(mutex_);
    if (!expected(tokens_)) return false;
    tokens_ = next;
  }
  persist(next);
  return true;
}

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
  if (flight_ == flight) flight_.reset();
}

std::shared_ptr<BackendState> register_backend_state(App& app, std::shared_ptr<DataProtection> protection,
                                                     TokenStore::FolderResolver config_dir) {
  auto store = std::make_shared<TokenStore>(std::move(protection), std::move(config_dir));
  auto initial = load_tokens(*store);
  return app.manage(std::make_shared<BackendState>(std::move(store), std::move(initial)));
}

std::optional<AuthTokens> load_tokens(const TokenStore& store) {
  return store.load();
}

Result<std::filesystem::path> tokens_file_path(const App& app) {
  auto state = app.state<BackendState>();
  if (!state) return TokenStore(nullptr).path();
  return state->store().path();
}

void set_tokens(const App& app, std::optional<AuthTokens> tokens) {
  const bool signed_out = !tokens;
  if (auto state = app.state<BackendState>()) state->replace(std::move(tokens));
  if (signed_out) app.emit(kSignedOutEvent, OrderedJson(nullptr));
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
