/*
 * Keeps the token pair in one file, sealed when protection is available. Both load() and save() go
 * through path(), which resolves and creates the folder first. Nothing is cached, so each load()
 * reads the file again.
 */
#include "backend/token_store.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/private_folder.h"
#include "settings/paths.h"
#include "util/log.h"
#include "util/utf8.h"

namespace kivo {

// An empty resolver is replaced here, so path() can call config_dir_ without a test.
TokenStore::TokenStore(std::shared_ptr<DataProtection> protection, FolderResolver config_dir)
    : protection_(std::move(protection)), config_dir_(config_dir ? std::move(config_dir) : app_config_dir) {}

Result<std::filesystem::path> TokenStore::path() const {
  auto folder = config_dir_();
  if (!folder) return std::move(folder).error().wrap("cannot resolve app config dir");
  KIVO_TRY_STATUS(ensure_private_folder(*folder));
  return *folder / "tokens.json";
}

std::optional<AuthTokens> TokenStore::load() const {
  auto file_path = path();
  if (!file_path) return std::nullopt;
  (void)make_owner_only(*file_path);
  std::ifstream file(*file_path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  if (protection_) {
    // When unsealing fails the bytes stay as read, which lets a plain text file through to the
    // UTF-8 and record checks below.
    if (auto plain = protection_->unprotect(bytes)) bytes = std::move(*plain);
  }
  if (!utf8_valid(bytes)) return std::nullopt;
  auto tokens = read_record_text<AuthTokens>(bytes);
  if (!tokens) return std::nullopt;
  return std::move(*tokens);
}

Status TokenStore::save(const std::optional<AuthTokens>& tokens) const {
  KIVO_TRY(const auto file_path, path());
  if (tokens) {
    Result<std::string> sealed = protection_
                                     ? protection_->protect(tokens_pretty_text(*tokens))
                                     : Result<std::string>(Error("no data protection on this system"));
    // Success ends here; a failed seal falls through to the removal, and the status returned then
    // tells only how the removal went.
    if (sealed) return write_file_atomic(file_path, *sealed, 0600, FileMode::exactly);
    log_error("backend", "tokens are kept in memory only, no secret service is reachable", sealed.error());
    // The file would hold an older pair: it goes, so that a later start does not use it.
  }
  std::error_code ec;
  // A missing file leaves ec clear, so deleting twice succeeds.
  std::filesystem::remove(file_path, ec);
  if (ec) return Error(os_error_text(ec.value()));
  return {};
}

std::string tokens_pretty_text(const AuthTokens& tokens) {
  // The replace handler puts U+FFFD for invalid UTF-8, where the default one would throw.
  return OrderedJson(tokens).dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace kivo
