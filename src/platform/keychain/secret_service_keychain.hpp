#pragma once
// The keychain on the freedesktop Secret Service (gnome-keyring, KWallet, …) through
// libsecret. The item is a generic password found by its `service` and `account`
// attributes; its secret is the item's data. Only the D-Bus service is used, never
// libsecret's local-file fallback, so secrets are never written to a file by this program.
//
// Conditions map onto the status codes the secret store knows: no such item →
// kItemNotFound; a locked item or collection met silently → kInteractionNotAllowed; an
// unlock prompt dismissed → kUserCanceled; no session bus or no Secret Service on it →
// kNotAvailable; any other failure → kInternalComponent (its reason is logged).

#include "platform/keychain/keychain.hpp"

namespace murmo::platform::keychain {

class SecretServiceKeychain : public Keychain {
public:
    ReadOutcome copy_matching(const ItemQuery& query, Interaction interaction) override;
    Status add(const ItemQuery& query, std::string_view data, Interaction interaction) override;
    Status update(const ItemQuery& query, std::string_view data, Interaction interaction) override;
    Status remove(const ItemQuery& query, Interaction interaction) override;
};

}  // namespace murmo::platform::keychain
