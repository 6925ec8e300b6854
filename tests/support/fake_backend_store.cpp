/*
 * Keeps one account, the tokens, the memories and the conversations in an SQLite file so that they
 * outlast the process. Opening the store prepares the file and lays out its tables if it is new;
 * load() then reads everything back in stored order. Each later change runs in its own write
 * transaction through in_transaction(), so it is kept whole or not at all. Records are stored as
 * JSON text, and only load() parses them. SQLite failures are thrown as std::runtime_error with
 * the file's path in the message.
 */
#include "support/fake_backend_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>
#include <sqlite3.h>

namespace kivo::testing {

namespace {

// The layout this code reads and writes; a file of another version is refused, not changed.
constexpr int kSchemaVersion = 1;

// The CHECK on account.id allows a single row. `seq` grows with each insert and is not reused
// after a delete, so sorting by it gives the order of storing.
constexpr const char* kSchema = R"sql(
CREATE TABLE account (id INTEGER PRIMARY KEY CHECK (id = 1), body TEXT NOT NULL);
CREATE TABLE tokens (token TEXT PRIMARY KEY, kind TEXT NOT NULL CHECK (kind IN ('access', 'refresh')));
CREATE TABLE memories (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, body TEXT NOT NULL);
CREATE TABLE conversations (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE,
                            body TEXT NOT NULL);
)sql";

// Creates the file owner-only before SQLite opens it (its journal files take the file's mode), in a folder
// that is created owner-only when missing.
void create_private_file(const std::string& path) {
  const std::filesystem::path file(path);
  // A bare file name has an empty parent path, so there is no folder to create.
  if (file.has_parent_path() && !std::filesystem::exists(file.parent_path())) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) throw std::runtime_error(fmt::format("cannot create the folder of {}: {}", path, ec.message()));
    ::chmod(file.parent_path().c_str(), 0700);
  }
  // Without O_TRUNC an existing file keeps its content, and the mode 0600 applies only when the
  // file is created here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(fmt::format("cannot open {}: {}", path, std::strerror(errno)));
  ::close(fd);
}

}  // namespace

// One prepared statement; texts are bound by position, never spliced into the SQL.
class FakeBackendStore::Statement {
 public:
  // `path` is kept by reference, so the string must outlive the statement.
  Statement(sqlite3* db, const std::string& path, const char* sql) : db_(db), path_(path) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail("prepare");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Values go to ?1, ?2 and so on in list order. SQLITE_TRANSIENT makes SQLite copy each text, so
  // the views need not live until step().
  Statement& bind(std::initializer_list<std::string_view> values) {
    int index = 1;
    for (const std::string_view value : values) {
      if (sqlite3_bind_text(stmt_, index++, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) !=
          SQLITE_OK)
        fail("bind");
    }
    return *this;
  }
  // Steps once: true while a row is there.
  bool step() {
    const int code = sqlite3_step(stmt_);
    if (code == SQLITE_ROW) return true;
    if (code != SQLITE_DONE) fail("step");
    return false;
  }
  void run() {
    while (step()) {
    }
  }
  // Columns count from 0, unlike bind positions. A NULL becomes an empty string, and the explicit
  // length keeps embedded zero bytes.
  std::string text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return data == nullptr ? std::string() : std::string(data, sqlite3_column_bytes(stmt_, column));
  }
  int integer(int column) const { return sqlite3_column_int(stmt_, column); }

 private:
  [[noreturn]] void fail(std::string_view what) const {
    throw std::runtime_error(fmt::format("{}: {} failed: {}", path_, what, sqlite3_errmsg(db_)));
  }
  sqlite3* db_;
  const std::string& path_;
  sqlite3_stmt* stmt_ = nullptr;
};

FakeBackendStore::FakeBackendStore(const std::string& path) : path_(path) {
  create_private_file(path);
  // There is no SQLITE_OPEN_CREATE: the file already exists, and SQLite takes an empty one as a
  // new database.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    // A failed open can still yield a handle. Its message is copied before the close that frees
    // it.
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error(fmt::format("cannot open {}: {}", path, message));
  }
  try {
    // Set first, so that the statements below also wait up to 5 seconds for another connection's
    // lock.
    sqlite3_busy_timeout(db_, 5000);
    run("PRAGMA journal_mode = WAL");
    // In WAL mode, FULL syncs the log at every commit, so a committed change survives a power
    // loss.
    run("PRAGMA synchronous = FULL");
    Statement version(db_, path_, "PRAGMA user_version");
    version.step();
    const int found = version.integer(0);
    // A new database reports version 0. Tables and version are committed together, so an
    // interrupted setup leaves 0 and no tables, and the next open starts over.
    if (found == 0) {
      in_transaction([&] {
        run(kSchema);
        run(fmt::format("PRAGMA user_version = {}", kSchemaVersion).c_str());
      });
    } else if (found != kSchemaVersion) {
      throw std::runtime_error(
          fmt::format("{} holds data of another version ({}): it was left unchanged", path, found));
    }
  } catch (...) {
    // The destructor does not run when the constructor throws. `version` is already finalized
    // here, which sqlite3_close needs in order to succeed.
    sqlite3_close(db_);
    throw;
  }
}

FakeBackendStore::~FakeBackendStore() {
  sqlite3_close(db_);
}

// Takes several statements in one text, as kSchema needs, but binds no values.
void FakeBackendStore::run(const char* sql) const {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw std::runtime_error(fmt::format("{}: {}", path_, text));
  }
}

template <typename F>
void FakeBackendStore::in_transaction(F&& change) {
  // IMMEDIATE takes the write lock up front, so waiting for another writer happens before `change`
  // runs. Transactions do not nest: a BEGIN inside `change` would fail.
  run("BEGIN IMMEDIATE");
  try {
    change();
    run("COMMIT");
  } catch (...) {
    // Called directly with its result ignored, because run() could throw and replace the original
    // error.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

FakeBackendStore::Contents FakeBackendStore::load() const {
  Contents contents;
  const auto parse = [&](const std::string& text) {
    OrderedJson value = OrderedJson::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) throw std::runtime_error(fmt::format("{}: a stored record is not JSON", path_));
    return value;
  };
  Statement account(db_, path_, "SELECT body FROM account WHERE id = 1");
  // Without a row, as in a new file, `account` keeps its initial value.
  if (account.step()) contents.account = parse(account.text(0));
  Statement tokens(db_, path_, "SELECT token, kind FROM tokens ORDER BY rowid");
  while (tokens.step()) {
    (tokens.text(1) == "access" ? contents.access_tokens : contents.refresh_tokens).push_back(tokens.text(0));
  }
  Statement memories(db_, path_, "SELECT body FROM memories ORDER BY seq");
  while (memories.step())
    contents.memories.push_back(parse(memories.text(0)));
  Statement conversations(db_, path_, "SELECT id, body FROM conversations ORDER BY seq");
  while (conversations.step())
    contents.conversations.emplace_back(conversations.text(0), parse(conversations.text(1)));
  return contents;
}

void FakeBackendStore::put_account(const OrderedJson& account) {
  // Serialized before the transaction opens, so a failure in dump() touches nothing in the
  // database.
  const std::string body = account.dump();
  in_transaction([&] {
    Statement(db_, path_,
              "INSERT INTO account (id, body) VALUES (1, ?1) ON CONFLICT (id) DO UPDATE SET body = ?1")
        .bind({body})
        .run();
  });
}

void FakeBackendStore::add_tokens(const std::string& access_token, const std::string& refresh_token) {
  in_transaction([&] {
    // One INSERT stores both rows, so a pair is never half saved; a token already present makes it
    // throw.
    Statement(db_, path_, "INSERT INTO tokens (token, kind) VALUES (?1, 'access'), (?2, 'refresh')")
        .bind({access_token, refresh_token})
        .run();
  });
}

void FakeBackendStore::remove_refresh_token(const std::string& token) {
  in_transaction([&] {
    // The kind check leaves an access token alone; an unknown token deletes nothing and is no
    // error.
    Statement(db_, path_, "DELETE FROM tokens WHERE token = ?1 AND kind = 'refresh'").bind({token}).run();
  });
}

void FakeBackendStore::remove_access_tokens() {
  in_transaction([&] { run("DELETE FROM tokens WHERE kind = 'access'"); });
}

void FakeBackendStore::remove_refresh_tokens() {
  in_transaction([&] { run("DELETE FROM tokens WHERE kind = 'refresh'"); });
}

void FakeBackendStore::add_memory(const std::string& id, const OrderedJson& entry) {
  const std::string body = entry.dump();
  in_transaction([&] {
    // A repeated id breaks the UNIQUE rule and throws, where put_conversation() replaces.
    Statement(db_, path_, "INSERT INTO memories (id, body) VALUES (?1, ?2)").bind({id, body}).run();
  });
}

void FakeBackendStore::remove_memory(const std::string& id) {
  in_transaction([&] { Statement(db_, path_, "DELETE FROM memories WHERE id = ?1").bind({id}).run(); });
}

void FakeBackendStore::put_conversation(const std::string& id, const OrderedJson& stored) {
  const std::string body = stored.dump();
  in_transaction([&] {
    // Delete and insert, not update, gives the row a new `seq`: with A at 1 and B at 2, storing A
    // again puts it at 3, and load() returns B, then A. If the insert fails, the rollback brings
    // the old row back.
    Statement(db_, path_, "DELETE FROM conversations WHERE id = ?1").bind({id}).run();
    Statement(db_, path_, "INSERT INTO conversations (id, body) VALUES (?1, ?2)").bind({id, body}).run();
  });
}

void FakeBackendStore::remove_conversation(const std::string& id) {
  in_transaction([&] { Statement(db_, path_, "DELETE FROM conversations WHERE id = ?1").bind({id}).run(); });
}

}  // namespace kivo::testing
