/*
 * Saves and loads settings in a temporary folder and checks both the file on disk and the
 * configuration that comes back. Credentials take a separate path: they are set through the secure
 * store, left blank in the file by the save, and joined to the configuration again by the load.
 * The fake keychain records calls, so a test can tell which step used it. A failed load leaves a
 * copy beside the file, found by the start of its name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "config/secure/secure_store.hpp"
#include "config/secure/testing.hpp"
#include "config/store/store.hpp"
#include "config/types/document_io.hpp"
#include "keychain/store_fixture.hpp"
#include "support/test_env.hpp"

namespace murmo::config::store {
namespace {

class StoreTest : public test::SecretStoreTest {
protected:
    test::TempDir dir;
};

TEST_F(StoreTest, MissingFileGivesDefaultsAndWritesNothing) {
    auto loaded = load_config(dir.path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, AppConfig::defaults());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The order matters here: the secrets are stored first, the save is watched on its own, and the
// load comes last with an empty cache.
TEST_F(StoreTest, CredentialsLiveInTheKeychainNotTheFile) {
    auto config = AppConfig::defaults();
    config.ai.provider = "openai";
    config.ai.api_key = "sk-secret";
    config.volc_asr.access_token = "volc-secret";
    // Kept as a settings update keeps them; the save itself never calls the keychain.
    ASSERT_TRUE(secure::set_api_key("openai", "sk-secret"));
    ASSERT_TRUE(secure::set_api_key(secure::VOLC_ASR_ACCESS_TOKEN, "volc-secret"));
    // Storing the two secrets may have left calls on record. Without this the check after the save
    // could not tell them from calls made by the save.
    fake->clear_calls();
    ASSERT_TRUE(save_config(dir.path(), config));
    EXPECT_TRUE(fake->calls().empty());

    auto text = test::read_file(dir.path() / "config.json");
    EXPECT_EQ(text.find("sk-secret"), std::string::npos);
    EXPECT_EQ(text.find("volc-secret"), std::string::npos);
    EXPECT_NE(text.find("\"apiKey\": \"\""), std::string::npos);
    // Comparing with the whole expected text shows that blanking the two secrets is the only
    // difference between the configuration in memory and the file.
    EXPECT_EQ(text, to_file_text([&] {
                  auto at_rest = config;
                  at_rest.ai.api_key.clear();
                  at_rest.volc_asr.access_token.clear();
                  return at_rest;
              }()));

    secure::testing::clear_cache();  // as after a restart
    auto loaded = load_config(dir.path()).value();
    EXPECT_EQ(loaded.ai.api_key, "sk-secret");
    EXPECT_EQ(loaded.volc_asr.access_token, "volc-secret");
}

// A provider's name is also the name its key is stored under, so a provider called
// oauth_access_token would share an entry with the sign-in token. The save must not overwrite that
// entry with custom-key, and the load must not hand the token out as an API key, so the key comes
// back empty.
TEST_F(StoreTest, AReservedProviderNameNeverReachesTheSignInToken) {
    ASSERT_TRUE(secure::set_api_key("oauth_access_token", "sign-in-token"));
    auto config = AppConfig::defaults();
    config.ai.provider = "oauth_access_token";
    config.ai.api_key = "custom-key";
    ASSERT_TRUE(save_config(dir.path(), config));
    EXPECT_EQ(secure::get_api_key("oauth_access_token").value(), "sign-in-token");
    EXPECT_EQ(load_config(dir.path()).value().ai.api_key, "");
}

// The text stops inside an object, so it is readable but does not parse. The error kind is
// Serialization, and exactly one copy must hold the same bytes.
TEST_F(StoreTest, AnUnreadableFileIsKeptAsideAndReported) {
    test::write_file(dir.path() / "config.json", "{\"general\": {");
    auto loaded = load_config(dir.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), ErrorKind::Serialization);
    int copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with("config.json.corrupt-")) {
            ++copies;
            EXPECT_EQ(test::read_file(entry.path()), "{\"general\": {");
        }
    }
    EXPECT_EQ(copies, 1);
}

TEST_F(StoreTest, TheFileAndItsKeptCopyAreForTheUserAlone) {
    const auto mode = [](const std::filesystem::path& path) {
        return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
    };
    const auto private_mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    const auto path = dir.path() / "config.json";
    // With this mask a file created with the usual 0666 would end up 0644, so 0600 can only come
    // from the store's own code. The mask belongs to the whole process and is put back once the
    // files have been made.
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(save_config(dir.path(), AppConfig::defaults()));
    EXPECT_EQ(mode(path), private_mode);

    // A file an older version left readable to others is private after the next save.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::others_read);
    ASSERT_TRUE(save_config(dir.path(), AppConfig::defaults()));
    EXPECT_EQ(mode(path), private_mode);

    test::write_file(path, "{");
    // The unusable file is itself readable to others (0704), so a copy that took over its mode
    // would fail the check below.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::others_read);
    ASSERT_FALSE(load_config(dir.path()));
    ::umask(old_mask);
    int copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (!entry.path().filename().string().starts_with("config.json.corrupt-")) continue;
        ++copies;
        EXPECT_EQ(mode(entry.path()), private_mode);
    }
    EXPECT_EQ(copies, 1);
}

// Neither nested nor deeper exists beforehand, so the save has to create the missing folders too.
TEST_F(StoreTest, SaveReplacesTheFileWhole) {
    auto config = AppConfig::defaults();
    ASSERT_TRUE(save_config(dir.path() / "nested" / "deeper", config));
    EXPECT_EQ(load_config(dir.path() / "nested" / "deeper").value(), config);
    // No temporary file is left behind.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "nested" / "deeper")) {
        (void)entry;
        ++files;
    }
    // The one entry is config.json itself; a leftover from writing would make it two.
    EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace murmo::config::store
