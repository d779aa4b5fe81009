/*
 * Checks the vault that seals access tokens under a key from a KeyStore and opens them again.
 * Sealing takes a key the store already has, or has one made, and writes its id into the result;
 * opening uses that id to choose the key. Keys found stay in memory, and an unavailable store is
 * not asked again for a while. The tests count calls on fake stores to show this, and they damage
 * stored values to fix the errors reported.
 */
#include "core/token_vault.hpp"

#include <future>
#include <set>
#include <thread>

#include <sodium.h>

#include <gtest/gtest.h>

#include "core_fakes.hpp"

namespace orvalin {
namespace {

using namespace std::chrono_literals;

TEST(TokenVault, EachSealIsFreshNamesItsKeyAndOnlyThatKeyOpensIt) {
  auto keys = std::make_shared<testing::MemoryKeyStore>(1);
  TokenVault vault(keys);
  // The ids are compared below, so this has to be the same key that MemoryKeyStore(1) hands out.
  TokenKey one;
  one.fill(1);
  std::set<std::string> sealed;
  // "a" comes twice to show that equal tokens give different sealed texts. The empty token is
  // sealed like the others.
  for (const std::string token : {"a", "a", "", "t\xc3\xa8st \"quoted\""}) {
    auto stored = vault.seal(token);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(TokenVault::is_sealed(*stored));
    EXPECT_EQ(stored->rfind("orvsb2:" + TokenVault::key_id(one) + ":", 0), 0u) << *stored;
    EXPECT_EQ(TokenVault::key_id_of(*stored), TokenVault::key_id(one));
    EXPECT_TRUE(sealed.insert(*stored).second) << "a random nonce per seal";
    auto opened = vault.open(*stored);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, token);
    TokenVault other(std::make_shared<testing::MemoryKeyStore>(2));
    EXPECT_FALSE(other.open(*stored));
  }
  EXPECT_EQ(keys->loads, 1) << "keys found once stay in memory";
}

TEST(TokenVault, ValuesWithoutEitherPrefixAreTokensInTheClear) {
  TokenVault vault(std::make_shared<testing::FailingKeyStore>());
  // A prefix counts only in full, with its colon, in lower case and with the digit 1 or 2. The
  // store fails at every search, so these values are opened without a key.
  for (const std::string clear : {"abc", "", "orvsb1", "orvsb2", "ORVSB1:abc", "orvsb3:abc"}) {
    EXPECT_FALSE(TokenVault::is_sealed(clear)) << clear;
    auto opened = vault.open(clear);
    ASSERT_TRUE(opened) << clear;
    EXPECT_EQ(*opened, clear);
  }
}

// A value sealed by the previous version ("orvsb1:" + base64(nonce || box), no key id) still opens.
TEST(TokenVault, TheOlderFormWithoutAKeyIdStillOpens) {
  TokenKey key;
  key.fill(5);
  // 24 bytes of nonce, 16 of authentication tag and 6 for the token make 46 bytes.
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + 6);
  randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
  const std::string token = "tok-v1";
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(token.data()),
                        token.size(), sealed.data(), key.data());
  std::string b64(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), sealed.data(), sealed.size(), sodium_base64_VARIANT_ORIGINAL);
  // ENCODED_LEN counts the closing NUL: 46 bytes give 64 characters plus one, and that last one
  // must not end up in the stored text.
  b64.pop_back();
  const std::string stored = "orvsb1:" + b64;

  EXPECT_TRUE(TokenVault::is_sealed(stored));
  EXPECT_EQ(TokenVault::key_id_of(stored), std::nullopt);
  auto opened = TokenVault(std::make_shared<testing::MemoryKeyStore>(5)).open(stored);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, token);
  EXPECT_FALSE(TokenVault(std::make_shared<testing::MemoryKeyStore>(6)).open(stored));
}

// Not available now is not "no key": nothing is created, and the failure is remembered for a while
// instead of asking the store at every use.
TEST(TokenVault, AnUnavailableStoreMakesNoKeyAndIsAskedAgainOnlyAfterAWhile) {
  auto keys = std::make_shared<testing::FailingKeyStore>();
  TokenVault sealer(std::make_shared<testing::MemoryKeyStore>(3));
  const std::string stored = *sealer.seal("tok");

  // With one hour of waiting, the six uses in the loop lead to a single search, and each one gets
  // the remembered error.
  TokenVault vault(keys, 1h);
  for (int i = 0; i < 3; ++i) {
    auto opened = vault.open(stored);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "chiave non disponibile ora: portachiavi bloccato");
    auto sealed = vault.seal("new");
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error(), "chiave non disponibile ora: portachiavi bloccato");
  }
  EXPECT_EQ(keys->searches, 1);
  EXPECT_EQ(keys->creations, 0);

  // With no waiting time each open asks again: one search from before and two here make three.
  TokenVault eager(keys, 0s);
  EXPECT_FALSE(eager.open(stored));
  EXPECT_FALSE(eager.open(stored));
  EXPECT_EQ(keys->searches, 3);
}

TEST(TokenVault, AKeyIsMadeOnlyWhenNoneExistsAndThenReused) {
  auto keys = std::make_shared<testing::EmptyKeyStore>();
  TokenVault vault(keys);
  // No key is in memory yet, and this call gives up instead of searching. The single creation
  // counted below belongs to the first seal.
  EXPECT_EQ(vault.seal_with_known_key("x"), std::nullopt) << "never asks the store";
  auto first = vault.seal("x");
  ASSERT_TRUE(first);
  auto second = vault.seal("y");
  ASSERT_TRUE(second);
  EXPECT_EQ(keys->creations, 1);
  EXPECT_EQ(TokenVault::key_id_of(*first), TokenVault::key_id_of(*second));
  EXPECT_EQ(*vault.open(*second), "y");
}

// A task thread waiting on a slow keyring must not hold up the window thread, which only ever uses
// what is already in memory.
TEST(TokenVault, ASlowStoreHoldsUpNoCallerThatNeedsOnlyWhatIsInMemory) {
  // Holds a search open until the test lets it go. A promise can be set only once, so find_keys
  // may run just once per store.
  class GatedKeyStore final : public KeyStore {
   public:
    KeySearch find_keys() override {
      entered.set_value();
      release.get_future().wait();
      return KeySearch{{}, std::string("nessuna risposta")};
    }
    Expected<TokenKey, std::string> create_key() override { return unexpected(std::string("no")); }
    std::promise<void> entered, release;
  };
  auto keys = std::make_shared<GatedKeyStore>();
  TokenVault vault(keys);
  const std::string stored = *TokenVault(std::make_shared<testing::MemoryKeyStore>()).seal("tok");
  auto entered = keys->entered.get_future();
  std::thread task([&] { EXPECT_FALSE(vault.open(stored)); });
  // From here on the task is known to be inside the store. If the next call waited for it, the
  // test would hang, as release is set only afterwards.
  entered.wait();
  EXPECT_EQ(vault.seal_with_known_key("x"), std::nullopt);
  EXPECT_FALSE(TokenVault::key_id_of(stored)->empty());
  keys->release.set_value();
  task.join();
}

TEST(TokenVault, ADamagedValueOrAnUnknownKeyFailsWithoutShowingIt) {
  TokenVault vault(std::make_shared<testing::MemoryKeyStore>(1));
  std::string stored = *vault.seal("tok-damaged");
  std::string damaged = stored;
  // Base64 ends in at most two padding characters, so the third from the end carries data. The
  // choice between A and B makes sure that it really changes.
  damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
  std::string other_id = stored;
  // The id begins after the 7 characters of "orvsb2:" and has 8 of its own. No key matches the new
  // one, which gives a different error from damage under a known key.
  other_id.replace(7, 8, "00000000");
  struct Case {
    std::string stored;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{{damaged, "valore protetto danneggiato"},
                                         {other_id, "chiave diversa o valore danneggiato"},
                                         {"orvsb2:%%%", "valore protetto danneggiato"},
                                         {"orvsb1:%%%", "valore protetto danneggiato"}}) {
    auto opened = vault.open(c.stored);
    ASSERT_FALSE(opened) << c.stored;
    EXPECT_EQ(opened.error(), c.error);
  }
}

}  // namespace
}  // namespace orvalin
