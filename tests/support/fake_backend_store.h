// What the fake backend keeps beyond its own life when it is given a database file: the account, the tokens
// it issued, the remembered facts and the stored conversations, in SQLite. The file is opened in WAL mode
// with full syncing and every change is one transaction, so a backend that is killed at any moment finds
// every change it answered for when it starts again. Only parameterised statements touch the data.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"

struct sqlite3;

namespace kivo::testing {

class FakeBackendStore {
 public:
  struct Contents {
    std::optional<OrderedJson> account;
    std::vector<std::string> access_tokens;
    std::vector<std::string> refresh_tokens;
    std::vector<OrderedJson> memories;                               // in the order added
    std::vector<std::pair<std::string, OrderedJson>> conversations;  // the most recently stored last
  };

  // Opens (or creates, owner-only, with its folder) the database at `path`. Throws std::runtime_error
  // naming the file when it cannot be opened or read; an unreadable file is left as it is.
  explicit FakeBackendStore(const std::string& path);
  ~FakeBackendStore();
  FakeBackendStore(const FakeBackendStore&) = delete;
  FakeBackendStore& operator=(const FakeBackendStore&) = delete;

  Contents load() const;

  // Each change is one transaction; a failure throws std::runtime_error and changes nothing.
  void put_account(const OrderedJson& account);
  void add_tokens(const std::string& access_token, const std::string& refresh_token);
  void remove_refresh_token(const std::string& token);
  void remove_access_tokens();
  void remove_refresh_tokens();
  void add_memory(const std::string& id, const OrderedJson& entry);
  void remove_memory(const std::string& id);
  // Replaces the conversation `id`, which becomes the most recently stored one.
  void put_conversation(const std::string& id, const OrderedJson& stored);
  void remove_conversation(const std::string& id);

 private:
  class Statement;
  // Runs `change` (which runs statements) in one transaction, rolled back when it throws.
  template <typename F>
  void in_transaction(F&& change);
  void run(const char* sql) const;

  std::string path_;
  sqlite3* db_ = nullptr;
};

}  // namespace kivo::testing
