#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/backend_state.h"
#include "backend/secretbox_protection.h"
#include "support/backend_rig.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

using testing::BackendRig;
using testing::BackendRigOptions;
using testing::LogCapture;
using testing::memory_protection;
using testing::read_text_file;
using testing::TempDir;
using testing::write_text_file;

TokenStore store_in(const TempDir& dir, std::shared_ptr<DataProtection> protection) {
  return TokenStore(std::move(protection),
                    [path = dir.path()] { return Result<std::filesystem::path>(path); });
}

const AuthTokens kPair{"access-secret-123", "refresh-secret-456"};

TEST(TokenStore, TheFileIsSealedAndReadBack) {
  BackendRig rig;
  set_tokens(rig.app, kPair);
  const std::string bytes = read_text_file(rig.tokens_path());
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("access-secret-123"), std::string::npos);
  EXPECT_EQ(bytes.find("refresh-secret-456"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(rig.tokens_path()).permissions() & std::filesystem::perms::group_all,
            std::filesystem::perms::none);
  EXPECT_EQ(load_tokens(rig.state->store()), kPair);
  EXPECT_EQ(current_access_token(rig.app), "access-secret-123");
  EXPECT_EQ(current_refresh_token(rig.app), "refresh-secret-456");
  EXPECT_EQ(rig.signed_out_events(), 0u);
}

TEST(TokenStore, APlainFileIsReadAndReplacedByTheSealedForm) {
  TempDir dir;
  const auto protection = memory_protection();
  write_text_file(dir / "tokens.json", tokens_pretty_text(kPair));
  EXPECT_EQ(read_text_file(dir / "tokens.json"),
            "{\n  \"access_token\": \"access-secret-123\",\n  \"refresh_token\": \"refresh-secret-456\"\n}");
  const TokenStore store = store_in(dir, protection);
  EXPECT_EQ(store.load(), kPair);
  ASSERT_TRUE(store.save(AuthTokens{"next-access", "next-refresh"}).ok());
  EXPECT_EQ(read_text_file(dir / "tokens.json").find("next-access"), std::string::npos);
  EXPECT_EQ(store.load(), (AuthTokens{"next-access", "next-refresh"}));
}

TEST(TokenStore, FilesThatAreNotAPairStartSignedOut) {
  TempDir dir;
  const TokenStore store = store_in(dir, memory_protection());
  EXPECT_EQ(store.load(), std::nullopt);  // no file
  struct Case {
    std::string text;
    std::optional<AuthTokens> read;
  };
  const std::vector<Case> cases = {
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600})", AuthTokens{"a", "r"}},
      {R"({"access_token":"a"})", std::nullopt},
      {"not json", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r"} {})", std::nullopt},
      {"{\"access_token\":\"\xff\",\"refresh_token\":\"r\"}", std::nullopt},
      {"KVS1 damaged sealed bytes that do not open", std::nullopt},
  };
  for (const auto& c : cases) {
    write_text_file(dir / "tokens.json", c.text);
    EXPECT_EQ(store.load(), c.read) << c.text;
    EXPECT_TRUE(std::filesystem::exists(dir / "tokens.json"));  // left for the next save
  }
}

TEST(TokenStore, ASealedFileDoesNotOpenWithAnotherKey) {
  TempDir dir;
  ASSERT_TRUE(store_in(dir, memory_protection()).save(kPair).ok());
  EXPECT_EQ(store_in(dir, memory_protection()).load(), std::nullopt);
}

TEST(TokenStore, WithoutProtectionThePairStaysInMemoryOnly) {
  LogCapture log;
  BackendRig rig(BackendRigOptions{.protection = false});
  write_text_file(rig.tokens_path(), tokens_pretty_text(AuthTokens{"old-access", "old-refresh"}));
  EXPECT_EQ(load_tokens(rig.state->store()), (AuthTokens{"old-access", "old-refresh"}));  // still read

  set_tokens(rig.app, kPair);
  EXPECT_EQ(rig.state->tokens(), kPair);
  EXPECT_FALSE(std::filesystem::exists(rig.tokens_path()));  // neither the pair nor the stale one on disk
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with(
      "[backend] tokens are kept in memory only, no secret service is reachable: "))
      << log.lines()[0];
  EXPECT_EQ(log.lines()[0].find("secret-"), std::string::npos);
}

TEST(TokenStore, SetTokensWithoutAPairDeletesTheFileAndAlwaysEmits) {
  LogCapture log;
  BackendRig rig;
  set_tokens(rig.app, std::nullopt);  // nobody signed in, no file
  EXPECT_EQ(rig.signed_out_events(), 1u);
  set_tokens(rig.app, kPair);
  ASSERT_TRUE(std::filesystem::exists(rig.tokens_path()));
  set_tokens(rig.app, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(rig.tokens_path()));
  EXPECT_EQ(rig.signed_out_events(), 2u);
  EXPECT_TRUE(log.lines().empty());
}

TEST(TokenStore, AFileThatCannotBeWrittenIsLoggedAndTheMemoryValueStays) {
  LogCapture log;
  TempDir dir;
  write_text_file(dir / "not-a-folder", "x");
  Runtime runtime;
  testing::FakeShell shell;
  App app(shell, runtime);
  register_backend_state(app, memory_protection(), [path = dir / "not-a-folder" / "sub"] {
    return Result<std::filesystem::path>(path);
  });
  set_tokens(app, kPair);
  EXPECT_EQ(current_access_token(app), "access-secret-123");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("[backend] could not persist tokens.json: ")) << log.lines()[0];

  log.clear();
  register_backend_state(app, nullptr, [] { return Result<std::filesystem::path>(Error("unknown path")); });
  // The first registration stays; a store whose folder cannot be resolved says so in the chain.
  const TokenStore unresolved(nullptr, [] { return Result<std::filesystem::path>(Error("unknown path")); });
  EXPECT_EQ(unresolved.save(kPair).error().chain(), "cannot resolve app config dir: unknown path");
}

}  // namespace
}  // namespace kivo
