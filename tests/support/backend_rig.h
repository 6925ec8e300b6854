// A kivo application wired to the fake backend: the runtime, the fake shell, the settings state pointing
// at the fake backend, and the backend state over a temporary configuration folder whose token file is
// sealed with a key kept in memory (or not protected at all).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "backend/backend_state.h"
#include "context/app.h"
#include "platform/secretbox_protection.h"
#include "settings/config_state.h"
#include "support/async.h"
#include "support/fake_backend.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace kivo::testing {

// Data protection whose key lives in memory (a stand-in for the Secret Service).
inline std::shared_ptr<DataProtection> memory_protection() {
  auto key = std::make_shared<std::optional<std::string>>();
  return std::make_shared<SecretboxProtection>([key](bool create) -> Result<std::optional<std::string>> {
    if (!*key && create) *key = SecretboxProtection::random_key();
    return *key;
  });
}

struct BackendRigOptions {
  bool protection = true;                             // false: no data protection (tokens in memory only)
  std::shared_ptr<DataProtection> custom_protection;  // used instead of the in-memory key when set
  bool register_state = true;                         // false: the test calls register_state() itself
  std::string base_url_suffix;  // appended to the fake backend's URL in the settings (e.g. "//")
  FakeBackendOptions backend;
};

class BackendRig {
 public:
  explicit BackendRig(BackendRigOptions options = {})
      : backend(options.backend),
        protection(options.custom_protection ? options.custom_protection
                   : options.protection      ? memory_protection()
                                             : nullptr) {
    AppConfig config = app_config_default();
    config.backend_url = backend.base_url() + options.base_url_suffix;
    config.website_url = backend.base_url() + "/site";
    settings = app.manage(std::make_shared<ConfigState>(config));
    if (options.register_state) register_state();
  }

  // A write still queued (after a refresh, say) is done before the configuration folder goes.
  ~BackendRig() {
    if (state) (void)state->flush(std::chrono::seconds(10));
  }

  // Registers the backend state over the configuration folder, as start-up does.
  void register_state() {
    state = register_backend_state(app, protection,
                                   [dir = config_dir.path()] { return Result<std::filesystem::path>(dir); });
  }

  // Issues a fresh pair at the fake backend and puts it in force, as a completed sign-in does.
  TokenPair sign_in() {
    const TokenPair pair = backend.issue_tokens();
    put_tokens(AuthTokens{pair.access_token, pair.refresh_token});
    return pair;
  }

  // set_tokens, run on the runtime until the file follows.
  void put_tokens(std::optional<AuthTokens> tokens) { run_task(runtime, set_tokens(app, std::move(tokens))); }

  std::filesystem::path tokens_path() const { return config_dir / "tokens.json"; }
  // Waits until "tokens.json" follows the pair in force (a refresh updates it in the background).
  bool token_file_settled() { return state->flush(std::chrono::seconds(10)); }
  std::size_t signed_out_events() const { return shell.events_named(kSignedOutEvent).size(); }

  FakeBackend backend;
  TempDir config_dir;
  FakeShell shell;
  Runtime runtime;
  App app{shell, runtime};
  std::shared_ptr<DataProtection> protection;
  std::shared_ptr<ConfigState> settings;
  std::shared_ptr<BackendState> state;
};

}  // namespace kivo::testing
