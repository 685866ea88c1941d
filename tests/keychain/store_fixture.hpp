#pragma once
// A secret store on a fresh fake keychain, scoped to the application's identifier.

#include <gtest/gtest.h>

#include <memory>

#include "config/secure/secure_store.hpp"
#include "config/secure/testing.hpp"
#include "platform/keychain/fake_keychain.hpp"

namespace murmo::test {

namespace kc = platform::keychain;

class SecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        config::secure::testing::reset_process_state();
        config::secure::install_keychain(fake);
        config::secure::init_keychain_scope("com.murmo.app");
    }
    void TearDown() override { config::secure::testing::reset_process_state(); }

    // The item's query as the store builds it once scoped.
    static kc::ItemQuery item() { return {"murmo", "com.murmo.app.credentials"}; }
    void seed(std::string data) { fake->put_item(item(), std::move(data)); }

    std::shared_ptr<kc::FakeKeychain> fake = std::make_shared<kc::FakeKeychain>();
};

}  // namespace murmo::test
