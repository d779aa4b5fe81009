#include "core/token_vault.hpp"

#include <set>

#include <gtest/gtest.h>

#include "core_test_support.hpp"

namespace orvalin {
namespace {

TEST(TokenVault, EachProtectionIsFreshAndOnlyTheSameKeyOpensIt) {
  auto keys = std::make_shared<testing::MemoryKeyStore>(1);
  TokenVault vault(keys);
  std::set<std::string> sealed;
  for (const std::string token : {"a", "a", "", "t\xc3\xa8st \"quoted\""}) {
    auto stored = vault.protect(token);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(TokenVault::is_protected(*stored));
    EXPECT_TRUE(sealed.insert(*stored).second) << "a random nonce per protection";
    auto opened = vault.reveal(*stored);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, token);
    TokenVault other(std::make_shared<testing::MemoryKeyStore>(2));
    EXPECT_FALSE(other.reveal(*stored));
  }
  EXPECT_EQ(keys->loads, 1);
}

TEST(TokenVault, AValueWithoutThePrefixIsATokenInTheClear) {
  TokenVault vault(std::make_shared<testing::FailingKeyStore>());
  for (const std::string clear : {"abc", "", "orvsb1", "ORVSB1:abc"}) {
    auto opened = vault.reveal(clear);
    ASSERT_TRUE(opened) << clear;
    EXPECT_EQ(*opened, clear);
  }
}

TEST(TokenVault, AFailedKeyLoadIsTriedAgainLater) {
  class FlakyKeyStore final : public KeyStore {
   public:
    Expected<TokenKey, std::string> load_or_create() override {
      if (++calls == 1) return unexpected(std::string("busy"));
      return TokenKey{};
    }
    int calls = 0;
  };
  auto keys = std::make_shared<FlakyKeyStore>();
  TokenVault vault(keys);
  EXPECT_FALSE(vault.protect("x"));
  EXPECT_TRUE(vault.protect("x"));
  EXPECT_TRUE(vault.protect("x"));
  EXPECT_EQ(keys->calls, 2);
}

}  // namespace
}  // namespace orvalin
