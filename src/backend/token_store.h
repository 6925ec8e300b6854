// "tokens.json": the token pair in the application configuration folder, as its pretty JSON text sealed
// with the user's data protection. A file holding the plain pretty text is still read. When no protection
// is available the pair is not written at all (the caller keeps it in memory) and a stale file is removed.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backend/records.h"
#include "platform/data_protection.h"
#include "util/error.h"

namespace kivo {

class TokenStore {
 public:
  using FolderResolver = std::function<Result<std::filesystem::path>()>;

  // `protection` may be null (no protection available). `config_dir` resolves the application
  // configuration folder (the XDG one by default).
  explicit TokenStore(std::shared_ptr<DataProtection> protection, FolderResolver config_dir = {});

  // The path of "tokens.json", creating the folder on the way. Fails with "cannot resolve app config dir"
  // (the resolver's error as cause) or the operating system's text.
  Result<std::filesystem::path> path() const;

  // The stored pair; none for a missing, unreadable, unopenable or malformed file (the file stays).
  // Blocking, like save().
  std::optional<AuthTokens> load() const;

  // With a pair: seals its pretty text and replaces the file atomically, always with mode 0600 (without
  // protection: removes the file and says so on a "[backend]" line). Without: deletes the file; a missing
  // file is no error. Blocking (the key may come from the Secret Service over D-Bus): never called on the
  // runtime's threads or the main thread.
  Status save(const std::optional<AuthTokens>& tokens) const;

 private:
  std::shared_ptr<DataProtection> protection_;
  FolderResolver config_dir_;
};

// The pretty JSON text of the pair: each key on its own line indented by two spaces, no final line feed.
std::string tokens_pretty_text(const AuthTokens& tokens);

}  // namespace kivo
