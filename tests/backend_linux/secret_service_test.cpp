/*
 * Checks token storage against the real secret service on Linux, once with a keyring and once
 * without a session bus. With a keyring, the key outlives the protection object, so a second store
 * opens the first one's file. Without a bus, sealing fails but saving still succeeds, and nothing
 * reaches the disk.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/token_store.h"
#include "platform/linux/secret_service_protection.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace kivo {
namespace {

using testing::read_text_file;
using testing::ScopedEnv;
using testing::TempDir;

TokenStore store_in(const TempDir& dir, std::shared_ptr<DataProtection> protection) {
  return TokenStore(std::move(protection),
                    [path = dir.path()] { return Result<std::filesystem::path>(path); });
}

// Runs inside a private session bus with an unlocked gnome-keyring (tests/scripts/keyring_session.sh).
TEST(SecretService, SealsWithAKeyKeptInTheKeyring) {
  if (std::getenv("KIVO_KEYRING_SESSION") == nullptr) GTEST_SKIP() << "needs the keyring session script";
  TempDir dir;
  const AuthTokens pair{"access-in-keyring", "refresh-in-keyring"};
  ASSERT_TRUE(store_in(dir, make_secret_service_protection()).save(pair).ok());
  const std::string bytes = read_text_file(dir / "tokens.json");
  EXPECT_TRUE(bytes.starts_with("KVS1"));
  EXPECT_EQ(bytes.find("access-in-keyring"), std::string::npos);
  // A new protection object (as after a restart) finds the same key in the keyring.
  EXPECT_EQ(store_in(dir, make_secret_service_protection()).load(), pair);
}

TEST(SecretService, WithoutASessionBusTheTokensStayInMemory) {
  ScopedEnv env;
  // The display variables go too, so that no bus can be found through a desktop session.
  env.unset("DBUS_SESSION_BUS_ADDRESS").unset("DISPLAY").unset("WAYLAND_DISPLAY");
  std::vector<std::string> lines;
  set_log_sink([&](const std::string& line) { lines.push_back(line); });
  TempDir dir;
  const auto protection = make_secret_service_protection();
  EXPECT_FALSE(protection->protect("x").ok());
  EXPECT_TRUE(store_in(dir, protection).save(AuthTokens{"a", "r"}).ok());
  // The sink refers to the local `lines`, so it is removed before the checks and before that
  // vector ends.
  set_log_sink({});
  EXPECT_FALSE(std::filesystem::exists(dir / "tokens.json"));
  // The direct protect() call and the save both met the failure, yet only one line is logged.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[backend] tokens are kept in memory only")) << lines[0];
}

}  // namespace
}  // namespace kivo
