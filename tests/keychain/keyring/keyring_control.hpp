#pragma once
// Locking and unlocking the default collection of the throwaway keyring that
// run-with-keyring.sh starts, as the desktop does when the screen locks and unlocks.

#include <gtest/gtest.h>
// For the keyring daemon's password unlock, which leaves a locked keyring as it was found.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <memory>

namespace murmo::test {

// The password run-with-keyring.sh gives the throwaway keyring.
constexpr const char* kKeyringPassword = "murmo-test-keyring";

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct DefaultCollection {
    GObjectPtr<SecretService> service;
    GObjectPtr<SecretCollection> collection;
};

inline DefaultCollection open_default_collection() {
    GError* error = nullptr;
    DefaultCollection opened;
    opened.service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (opened.service) {
        opened.collection.reset(secret_collection_for_alias_sync(opened.service.get(), SECRET_COLLECTION_DEFAULT,
                                                                 SECRET_COLLECTION_NONE, nullptr, &error));
    }
    EXPECT_EQ(error, nullptr) << error->message;
    if (error != nullptr) g_error_free(error);
    return opened;
}

// Locks the default collection, as the desktop does when the screen is locked.
inline void lock_default_collection() {
    auto opened = open_default_collection();
    ASSERT_TRUE(opened.collection);
    GError* error = nullptr;
    GList objects{opened.collection.get(), nullptr, nullptr};
    EXPECT_EQ(secret_service_lock_sync(opened.service.get(), &objects, nullptr, nullptr, &error), 1);
    EXPECT_EQ(error, nullptr);
    if (error != nullptr) g_error_free(error);
}

// Unlocks it again with the keyring's password, the way the daemon's own login does (the
// Secret Service itself would ask through a prompt, which has no display here).
inline void unlock_default_collection() {
    auto opened = open_default_collection();
    ASSERT_TRUE(opened.collection);
    if (!secret_collection_get_locked(opened.collection.get())) return;
    SecretValue* password = secret_value_new(kKeyringPassword, -1, "text/plain");
    GVariant* secret = secret_service_encode_dbus_secret(opened.service.get(), password);
    secret_value_unref(password);
    GDBusProxy* proxy = G_DBUS_PROXY(opened.service.get());
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(opened.collection.get())), secret),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
    EXPECT_EQ(error, nullptr) << error->message;
    if (error != nullptr) g_error_free(error);
    if (reply != nullptr) g_variant_unref(reply);
}

}  // namespace murmo::test
