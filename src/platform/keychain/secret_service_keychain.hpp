#pragma once
// The keychain on the freedesktop Secret Service (gnome-keyring, KWallet, …) through
// libsecret. The item is a generic password found by its `service` and `account`
// attributes; its secret is the item's data. Only the D-Bus service is used, never
// libsecret's local-file fallback, so secrets are never written to a file by this program.
//
// Conditions map onto the status codes the secret store knows: no such item →
// kItemNotFound; a locked item or collection met silently → kInteractionNotAllowed; an
// unlock prompt dismissed → kUserCanceled; no session bus or no Secret Service on it →
// kNotAvailable; a prompt still unanswered when its time is up → kPromptTimedOut (the
// prompt stays on screen for the user; see prompt_limit); any other failure →
// kInternalComponent (its reason is logged).

#include <chrono>

#include "platform/keychain/keychain.hpp"

namespace murmo::platform::keychain {

class SecretServiceKeychain : public Keychain {
public:
    // How long an operation waits for the user to answer a prompt (unlocking the keyring,
    // creating the first one): time enough to type a keyring password, yet a prompt left on
    // screen cannot hold its caller forever. Every other wait is a D-Bus call, which the bus
    // library ends after its own 25 s.
    static constexpr std::chrono::milliseconds kDefaultPromptLimit = std::chrono::seconds(60);

    explicit SecretServiceKeychain(std::chrono::milliseconds prompt_limit = kDefaultPromptLimit);

    ReadOutcome copy_matching(const ItemQuery& query, Interaction interaction) override;
    Status add(const ItemQuery& query, std::string_view data, Interaction interaction) override;
    Status update(const ItemQuery& query, std::string_view data, Interaction interaction) override;
    Status remove(const ItemQuery& query, Interaction interaction) override;

private:
    std::chrono::milliseconds prompt_limit_;
};

}  // namespace murmo::platform::keychain
