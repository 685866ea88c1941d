// One whole sign-in and sign-out against a real Secret Service (a private gnome-keyring
// started by run-with-keyring.sh): both tokens land in the one item, and leave with it.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "../sign_in_fixture.hpp"
#include "keychain/keyring/keyring_control.hpp"
#include "platform/keychain/secret_service_keychain.hpp"

namespace murmo::test {
namespace {

struct Lookup {
    int exit_code;
    std::string output;
};

// What secret-tool, a Secret Service client of its own, finds for the program's item.
Lookup lookup_item() {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen("secret-tool lookup service murmo 2>/dev/null", "r"), ::pclose);
    std::string output;
    std::array<char, 512> buffer{};
    while (std::size_t read = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) output.append(buffer.data(), read);
    int status = ::pclose(pipe.release());
    return {WEXITSTATUS(status), output};
}

class KeyringSignIn : public SignInTest {
protected:
    void SetUp() override {
        SignInTest::SetUp();
        config::secure::install_keychain(std::make_shared<platform::keychain::SecretServiceKeychain>());
        config::secure::testing::clear_cache();
    }
    void TearDown() override {
        unlock_default_collection();
        (void)platform::keychain::SecretServiceKeychain().remove(item(), platform::keychain::Interaction::Skip);
        SignInTest::TearDown();
    }
};

TEST_F(KeyringSignIn, BothTokensLiveInTheItemUntilSignOut) {
    ASSERT_NE(lookup_item().exit_code, 0) << "the keyring is not empty to begin with";
    ASSERT_TRUE(call("auth_login"));
    auto found = lookup_item();
    ASSERT_EQ(found.exit_code, 0);
    auto map = Json::parse(found.output);
    auto issued = service.issued();
    EXPECT_EQ(map["oauth_access_token"], issued[issued.size() - 2]);
    EXPECT_EQ(map["oauth_refresh_token"], issued.back());

    EXPECT_EQ(call_text("auth_logout"), R"({"ok":null})");
    auto after = lookup_item();
    EXPECT_NE(after.exit_code, 0);
    EXPECT_EQ(after.output, "");
}

// The screen lock has locked the keyring, and the unlock prompt the sign-out brings up is
// dismissed (no prompter on this bus): the sign-out fails with the keychain's text, and the
// user is still signed in, as the keyring still holds the tokens.
TEST_F(KeyringSignIn, ASignOutTheLockedKeyringRefusesKeepsTheSignIn) {
    ASSERT_TRUE(call("auth_login"));
    lock_default_collection();
    EXPECT_EQ(call_text("auth_logout"), R"({"err":"Config error: Keychain 访问已取消"})");
    auto status = harness.call("auth_get_status").value();
    EXPECT_EQ(status["isLoggedIn"], true);
    EXPECT_EQ(status["user"]["username"], "alice");
    EXPECT_TRUE(service.requests_to("/auth/oauth/revoke").empty());

    unlock_default_collection();
    EXPECT_EQ(call_text("auth_logout"), R"({"ok":null})");
    EXPECT_NE(lookup_item().exit_code, 0);
    EXPECT_EQ(harness.call("auth_get_status").value()["isLoggedIn"], false);
}

}  // namespace
}  // namespace murmo::test
