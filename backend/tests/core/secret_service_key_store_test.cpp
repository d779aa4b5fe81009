// Runs under a private session bus with an unlocked GNOME Keyring (with_keyring.sh); skips otherwise.
#include "shell/services/secret_service_key_store.hpp"

#include <cstdlib>
#include <optional>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/data_dirs.hpp"
#include "core/log.hpp"
#include "core/settings_store.hpp"
#include "core/token_vault.hpp"
#include "core_fakes.hpp"
#include "shell/services/system_key_store.hpp"

// POSIX leaves it to the program to declare environ; spawn_child hands it to the child, which is
// how the ORV_KEY_RACE variables get there.
extern char** environ;

namespace orvalin {
namespace {

namespace fs = std::filesystem;
using testing::file_text;

constexpr const char* kPassword = "throwaway";  // with_keyring.sh unlocks the keyring with it

// The default collection, locked and unlocked the way the desktop does it: Lock is the standard
// call; unlocking without a prompt takes GNOME Keyring's own call with the keyring's password.
class DefaultCollection {
 public:
  // Asks the service which collection has the alias "default". On failure path_ stays empty, and
  // ready() then answers false.
  DefaultCollection() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return;
    GVariant* alias = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                           g_variant_new("(s)", "default"));
    if (!alias) return;
    const gchar* path = nullptr;
    // "&o" lends a pointer into the reply, so the path is copied into path_ before the reply is
    // released.
    g_variant_get(alias, "(&o)", &path);
    path_ = path;
    g_variant_unref(alias);
  }
  ~DefaultCollection() {
    if (bus_) g_object_unref(bus_);
  }
  // The builder is used up by g_variant_new, and the call takes over the floating arguments, so
  // nothing is left to free here.
  bool lock() {
    GVariantBuilder objects;
    g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
    g_variant_builder_add(&objects, "o", path_.c_str());
    return done(call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                     g_variant_new("(ao)", &objects)));
  }
  // The password travels as a Secret Service secret, which belongs to a session. So a session with
  // the "plain" algorithm is opened first and its path goes into the secret.
  bool unlock() {
    GVariant* session = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                             g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (!session) return false;
    GVariant* output = nullptr;
    const gchar* session_path = nullptr;
    // output is a reference of our own and is released below. session_path only points into
    // session, so session must live until the secret has been built from it.
    g_variant_get(session, "(v&o)", &output, &session_path);
    // The four parts are the session path, the algorithm's parameters, the value and its content
    // type. The length leaves out the closing NUL: kPassword gives 9 bytes.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session_path, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, std::char_traits<char>::length(kPassword), 1),
        "text/plain");
    const bool ok = done(call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                              "UnlockWithMasterPassword", g_variant_new("(o@(oayays))", path_.c_str(), secret)));
    g_variant_unref(output);
    g_variant_unref(session);
    return ok;
  }
  // lock() and unlock() use bus_ and path_ unchecked, so a test must assert this before calling
  // them.
  bool ready() const { return bus_ && !path_.empty(); }

 private:
  // Makes one blocking call with a limit of 10 seconds. An error fails the running test and gives
  // null. Otherwise the caller owns the reply and must release it. No reply type is checked here,
  // so the caller's format string has to fit the method.
  GVariant* call(const char* object, const char* interface, const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", object, interface, method, args,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (error) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }
  // Tells only whether a reply came. The content is dropped and the reference released.
  static bool done(GVariant* reply) {
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

  GDBusConnection* bus_ = nullptr;
  std::string path_;
};

// Every item of ours, locked or not.
std::size_t items_in_keyring() {
  // The fallback count, for when libsecret cannot reach the service itself.
  const auto found = SecretServiceKeyStore().lookup();
  GError* error = nullptr;
  // SecretService is libsecret's type here. The fixture of the same name further down hides it
  // from its declaration on, so this function has to stand above the fixture.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return found.keys.size();
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  // The table has no free functions and the search only reads it, so string literals can go in
  // despite the casts.
  g_hash_table_insert(attributes, const_cast<char*>("purpose"), const_cast<char*>("auth_token"));
  // SECRET_SEARCH_ALL asks for every match and not just the first. Unlocking is not requested, so
  // the count also works while the collection is locked. Without a schema, the "purpose" attribute
  // alone decides.
  GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_clear_error(&error);
  const std::size_t n = g_list_length(items);
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  return n;
}

void clear_keyring() {
  // The zeroed rest of the struct ends the attribute list.
  SecretSchema any{};
  any.name = "com.marnovik.app.TokenKey";
  any.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
  // The call answers true as long as it removed something, so the loop ends once nothing matches,
  // or on an error.
  while (secret_password_clear_sync(&any, nullptr, nullptr, "purpose", "auth_token", nullptr)) {
  }
}

class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lookup doubles as the probe for a working service. The keyring is cleared only after it
    // answered, so each test begins without a key of an earlier one.
    auto answer = SecretServiceKeyStore().lookup();
    if (answer.reach != SecretServiceKeyStore::Reach::Answered) {
      GTEST_SKIP() << "no Secret Service answers here (" << answer.why << ")";
    }
    clear_keyring();
  }
  void TearDown() override { token_vault().use(nullptr); }

  // A new process: a new vault over a new system store.
  void start_again() { token_vault().use(make_system_key_store(dirs)); }

  // Signs in through the system store and answers the sealed text stored.
  std::string sign_in(const std::string& token) {
    start_again();
    EXPECT_TRUE(update_settings(path, [&](Settings& s) {
      s.auth_token = token;
      s.server_url = "http://one";
    }));
    // load_settings leaves the token as stored, so this is the sealed text and not the token
    // passed in.
    return *load_settings(path).value().auth_token;
  }

  testing::TempDir tmp;
  FolderDataDirs dirs{tmp / "app"};
  fs::path path = tmp / "app/settings.json";
};

TEST_F(SecretService, TheSystemStoreKeepsOneKeyInTheKeyringAndWritesNoKeyFile) {
  const std::string sealed = sign_in("tok-keyring");
  EXPECT_EQ(items_in_keyring(), 1u);
  // The new vault has no key in memory, so opening the token proves that the key came back from
  // the keyring.
  start_again();
  EXPECT_EQ(open_auth_token(load_settings(path).value()), "tok-keyring");
  sign_in("tok-again");
  EXPECT_EQ(items_in_keyring(), 1u) << "the second sign-in uses the key already there";
  // The key id is part of the sealed text, so equal ids show that both tokens were sealed under
  // one key.
  EXPECT_EQ(TokenVault::key_id_of(*load_settings(path).value().auth_token), TokenVault::key_id_of(sealed));
  EXPECT_FALSE(fs::exists(tmp / "app" / kTokenKeyFileName));
}

TEST_F(SecretService, ALockedKeyringIsKeyNotAvailableNowAndNeverANewKey) {
  DefaultCollection collection;
  ASSERT_TRUE(collection.ready());
  const std::string sealed = sign_in("tok-locked");
  ASSERT_TRUE(collection.lock());

  // The vault used for signing in still holds the key in memory and would open the token in spite
  // of the lock. Only a fresh one has to ask the keyring.
  start_again();
  log::Capture capture;
  EXPECT_EQ(open_auth_token(load_settings(path).value()), std::nullopt);
  EXPECT_FALSE(capture.of(kSettingsLogTarget).empty());
  ASSERT_TRUE(update_settings(path, [](Settings& s) { s.server_url = "http://two"; }));
  EXPECT_EQ(load_settings(path).value().auth_token, sealed) << "byte for byte";
  // The earlier change kept the stored token and needed no key. This one brings a new token, so it
  // must have a key and fails.
  auto second = update_settings(path, [](Settings& s) { s.auth_token = "tok-while-locked"; });
  ASSERT_FALSE(second) << "a new token is not sealed under a new key while the first is locked away";
  EXPECT_EQ(second.error().display(),
            "impossibile proteggere il token di accesso: chiave non disponibile ora: portachiavi bloccato");
  EXPECT_EQ(load_settings(path).value().auth_token, sealed);
  EXPECT_FALSE(fs::exists(tmp / "app" / kTokenKeyFileName));
  EXPECT_EQ(items_in_keyring(), 1u);

  ASSERT_TRUE(collection.unlock());
  // A vault remembers for a while that its store was unavailable, so a fresh one is needed to see
  // the unlocked keyring at once.
  start_again();
  EXPECT_EQ(open_auth_token(load_settings(path).value()), "tok-locked");
}

TEST_F(SecretService, NoSessionBusIsKeyNotAvailableNowAndMakesNoKeyFile) {
  const std::string sealed = sign_in("tok-no-bus");
  const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Both variables have to go, because GLib also looks for the bus socket under XDG_RUNTIME_DIR.
  // Their values are copied first, as unsetenv may invalidate what getenv returned.
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  start_again();
  EXPECT_EQ(open_auth_token(load_settings(path).value()), std::nullopt);
  ASSERT_TRUE(update_settings(path, [](Settings& s) { s.server_url = "http://two"; }));
  EXPECT_EQ(load_settings(path).value().auth_token, sealed);
  EXPECT_FALSE(fs::exists(tmp / "app" / kTokenKeyFileName));
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  // Later tests in this process need the same environment, so the variable is put back only if it
  // had a value before.
  if (!runtime.empty()) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  start_again();
  EXPECT_EQ(open_auth_token(load_settings(path).value()), "tok-no-bus");
}

// Starts this same test binary again, limited to the disabled test below, and answers its pid or
// -1. The child is a new program image, so it shares no vault or key in memory with this process.
pid_t spawn_child(const fs::path& out) {
  ::setenv("ORV_KEY_RACE_OUT", out.c_str(), 1);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  // The DISABLED_ prefix keeps the child's test out of ordinary runs, so it takes both the filter
  // and the flag to run it.
  std::vector<std::string> args = {exe, "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=SecretServiceRace.DISABLED_CreateTheFirstKey"};
  // The pointers lead into the strings of args, which must not change or go away before the spawn.
  // The null entry ends the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ);
  ::unsetenv("ORV_KEY_RACE_OUT");
  return rc == 0 ? pid : -1;
}

// Two processes on one data folder make the first key at the same moment: both end with the one key
// the keyring holds.
TEST_F(SecretService, TwoProcessesCreatingTheFirstKeyAtOnceEndWithOneKey) {
  ::setenv("ORV_KEY_RACE_DIR", (tmp / "app").c_str(), 1);
  // Both children are started before either is waited for, so that their key creation can overlap.
  const pid_t a = spawn_child(tmp / "a.id");
  const pid_t b = spawn_child(tmp / "b.id");
  ::unsetenv("ORV_KEY_RACE_DIR");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  for (pid_t pid : {a, b}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A failed assertion in the child makes its process exit with a non-zero status, which is how
    // it is noticed here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string id_a = file_text(tmp / "a.id");
  // A key id has 8 characters. Without this check two empty files would also count as equal.
  EXPECT_EQ(id_a.size(), 8u);
  EXPECT_EQ(id_a, file_text(tmp / "b.id"));
  EXPECT_EQ(items_in_keyring(), 1u);
  EXPECT_FALSE(fs::exists(tmp / "app" / kTokenKeyFileName));
}

// The child of the race above: seals a token through the system store and writes the key id.
TEST(SecretServiceRace, DISABLED_CreateTheFirstKey) {
  const char* dir = std::getenv("ORV_KEY_RACE_DIR");
  const char* out = std::getenv("ORV_KEY_RACE_OUT");
  // The variables are set by the parent around the spawn. Run by hand without them, the test stops
  // here.
  ASSERT_TRUE(dir && out);
  FolderDataDirs dirs{dir};
  TokenVault vault(make_system_key_store(dirs));
  // seal finds or creates the key, and the id inside the sealed text tells the parent which key
  // this process ended up with.
  auto sealed = vault.seal("tok-race");
  ASSERT_TRUE(sealed) << sealed.error();
  testing::write_file(out, *TokenVault::key_id_of(*sealed));
}

}  // namespace
}  // namespace orvalin
