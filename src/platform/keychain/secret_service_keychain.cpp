#include "platform/keychain/secret_service_keychain.hpp"

#include <libsecret/secret.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.hpp"

namespace murmo::platform::keychain {

namespace {

constexpr std::string_view kLogTarget = "murmo_lib::platform::keychain";

// ---- owners of the GLib objects the calls hand back ----

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Takes the GError a call left behind, if any.
class ErrorSlot {
public:
    GError** out() { return &raw_; }
    ErrorPtr take() {
        ErrorPtr owned(raw_);
        raw_ = nullptr;
        return owned;
    }
    ~ErrorSlot() {
        if (raw_ != nullptr) g_error_free(raw_);
    }

private:
    GError* raw_ = nullptr;
};

// The generic-password schema, matched by attributes only, so items written by other
// tools (secret-tool) with the same service and account are the same item.
const SecretSchema* credentials_schema() {
    static const SecretSchema schema = [] {
        SecretSchema built{};
        built.name = "org.freedesktop.Secret.Generic";
        built.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        built.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        built.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return built;
    }();
    return &schema;
}

// The table points into `query`, which must outlive it.
AttributesPtr attributes_of(const ItemQuery& query) {
    AttributesPtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(query.service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(query.account.c_str()));
    return table;
}

bool is_unreachable(const GError* error) {
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_ADDRESS_IN_USE:
            case G_DBUS_ERROR_BAD_ADDRESS:
            case G_DBUS_ERROR_NO_NETWORK:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
            case G_DBUS_ERROR_NO_REPLY:
                return true;
            default:
                return false;
        }
    }
    // Connecting to the bus itself (no address, refused socket) fails in the I/O domain.
    return error->domain == G_IO_ERROR && error->code != G_IO_ERROR_CANCELLED;
}

// The status for a failed libsecret call, logging what the service said (D-Bus texts
// only: the data is never part of them).
Status status_of(const GError* error, std::string_view during) {
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED) return status::kInteractionNotAllowed;
        if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) return status::kItemNotFound;
        if (error->code == SECRET_ERROR_ALREADY_EXISTS) return status::kDuplicateItem;
    }
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) return status::kUserCanceled;
    Status code = is_unreachable(error) ? status::kNotAvailable : status::kInternalComponent;
    log::warn(kLogTarget, "Secret Service {} failed: {} (OSStatus {})", during, error->message, code);
    return code;
}

struct ServiceOutcome {
    GPtr<SecretService> service;
    Status status = status::kSuccess;
};

ServiceOutcome connect() {
    ErrorSlot error;
    GPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (!service) {
        auto failure = error.take();
        log::warn(kLogTarget, "Secret Service not reachable: {}", failure ? failure->message : "no reason given");
        return {nullptr, status::kNotAvailable};
    }
    return {std::move(service), status::kSuccess};
}

// ---- prompts ----

struct PendingCall {
    GPtr<GAsyncResult> result;
};

void on_call_done(GObject*, GAsyncResult* result, gpointer data) {
    // The handle is this callback's to free; the waiter may have given up on the call.
    std::unique_ptr<std::shared_ptr<PendingCall>> call(static_cast<std::shared_ptr<PendingCall>*>(data));
    (*call)->result.reset(G_ASYNC_RESULT(g_object_ref(result)));
}

gboolean on_time_up(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

using StartCall = std::function<void(GAsyncReadyCallback, gpointer)>;

// Runs one call that may show the user a prompt on a main context of its own, for at most
// the limit; its result, or none when the time ran out. A prompt still unanswered then is
// left on screen rather than withdrawn: gnome-keyring aborts when an unlock prompt is
// dismissed while it waits for its prompter. The call is abandoned instead, and an answer
// the user gives later only unlocks the keyring; nothing is written after it.
GPtr<GAsyncResult> await_prompt(std::chrono::milliseconds limit, const StartCall& start) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    auto call = std::make_shared<PendingCall>();
    start(on_call_done, std::make_unique<std::shared_ptr<PendingCall>>(call).release());
    bool time_up = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(timer, on_time_up, &time_up, nullptr);
    g_source_attach(timer, context);
    while (!call->result && !time_up) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_main_context_pop_thread_default(context);
    // An abandoned call keeps the context alive; nothing runs it any more.
    g_main_context_unref(context);
    if (!call->result) {
        log::warn(kLogTarget, "A keychain prompt got no answer within {} ms; it is left to the user", limit.count());
    }
    return std::move(call->result);
}

// Unlocks the objects (items, collections); the service may ask the user.
Status unlock(SecretService* service, GList* objects, std::chrono::milliseconds limit) {
    auto result = await_prompt(limit, [&](GAsyncReadyCallback done, gpointer data) {
        secret_service_unlock(service, objects, nullptr, done, data);
    });
    if (!result) return status::kPromptTimedOut;
    GList* unlocked = nullptr;
    ErrorSlot error;
    const gint count = secret_service_unlock_finish(service, result.get(), &unlocked, error.out());
    g_list_free_full(unlocked, g_object_unref);
    if (auto failure = error.take()) return status_of(failure.get(), "unlock");
    // Fewer unlocked than asked: the user dismissed the prompt.
    return count == static_cast<gint>(g_list_length(objects)) ? status::kSuccess : status::kUserCanceled;
}

struct SearchOutcome {
    std::vector<GPtr<SecretItem>> items;
    Status status = status::kSuccess;
};

// The items with the query's attributes, locked or not; never prompts.
SearchOutcome search(SecretService* service, const ItemQuery& query, bool all, bool load_secrets) {
    int flags = SECRET_SEARCH_NONE;
    if (all) flags |= SECRET_SEARCH_ALL;
    if (load_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
    auto attributes = attributes_of(query);
    ErrorSlot error;
    GList* found = secret_service_search_sync(service, credentials_schema(), attributes.get(),
                                              static_cast<SecretSearchFlags>(flags), nullptr, error.out());
    if (auto failure = error.take()) {
        g_list_free_full(found, g_object_unref);
        return {{}, status_of(failure.get(), "search")};
    }
    SearchOutcome outcome;
    for (GList* node = found; node != nullptr; node = node->next) {
        outcome.items.emplace_back(static_cast<SecretItem*>(node->data));
    }
    g_list_free(found);
    if (outcome.items.empty()) outcome.status = status::kItemNotFound;
    return outcome;
}

// The items, every one unlocked: silently a locked one answers kInteractionNotAllowed; with
// interaction they are unlocked first, which may ask the user.
SearchOutcome search_unlocked(SecretService* service, const ItemQuery& query, Interaction interaction, bool all,
                              bool load_secrets, std::chrono::milliseconds prompt_limit) {
    auto found = search(service, query, all, load_secrets);
    if (found.status != status::kSuccess) return found;
    GList* locked = nullptr;
    for (auto& item : found.items) {
        if (secret_item_get_locked(item.get())) locked = g_list_append(locked, item.get());
    }
    if (locked == nullptr) return found;
    Status unlocked = interaction == Interaction::Skip ? status::kInteractionNotAllowed
                                                       : unlock(service, locked, prompt_limit);
    g_list_free(locked);
    if (unlocked != status::kSuccess) return {{}, unlocked};
    // Found again, so that the items' lock state and secrets are the service's present ones.
    found = search(service, query, all, load_secrets);
    for (auto& item : found.items) {
        if (secret_item_get_locked(item.get())) return {{}, status::kUserCanceled};
    }
    return found;
}

ValuePtr value_of(std::string_view data) {
    return ValuePtr(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
}

// Creates the item in the default collection, unlocking it first when allowed.
Status create_item(SecretService* service, const ItemQuery& query, std::string_view data, Interaction interaction,
                   std::chrono::milliseconds prompt_limit) {
    auto attributes = attributes_of(query);
    auto value = value_of(data);
    const std::string label = query.service + " credentials";
    ErrorSlot error;
    GPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (auto failure = error.take()) return status_of(failure.get(), "collection lookup");
    if (!collection) {
        // No default collection yet: creating one asks the user for a password.
        if (interaction == Interaction::Skip) return status::kInteractionNotAllowed;
        auto stored = await_prompt(prompt_limit, [&](GAsyncReadyCallback done, gpointer user_data) {
            secret_service_store(service, credentials_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                 label.c_str(), value.get(), nullptr, done, user_data);
        });
        if (!stored) return status::kPromptTimedOut;
        if (!secret_service_store_finish(service, stored.get(), error.out())) {
            auto failure = error.take();
            return failure ? status_of(failure.get(), "store") : status::kUserCanceled;
        }
        return status::kSuccess;
    }
    if (secret_collection_get_locked(collection.get())) {
        if (interaction == Interaction::Skip) return status::kInteractionNotAllowed;
        GList objects{collection.get(), nullptr, nullptr};
        if (Status unlocked = unlock(service, &objects, prompt_limit); unlocked != status::kSuccess) return unlocked;
    }
    GPtr<SecretItem> created(secret_item_create_sync(collection.get(), credentials_schema(), attributes.get(),
                                                     label.c_str(), value.get(), SECRET_ITEM_CREATE_NONE, nullptr,
                                                     error.out()));
    if (auto failure = error.take()) return status_of(failure.get(), "create");
    return created ? status::kSuccess : status::kInternalComponent;
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain(std::chrono::milliseconds prompt_limit) : prompt_limit_(prompt_limit) {}

ReadOutcome SecretServiceKeychain::copy_matching(const ItemQuery& query, Interaction interaction) {
    auto connection = connect();
    if (!connection.service) return {connection.status, std::nullopt};
    auto found = search_unlocked(connection.service.get(), query, interaction, false, true, prompt_limit_);
    if (found.status != status::kSuccess) return {found.status, std::nullopt};
    SecretItem* item = found.items.front().get();

    ValuePtr value(secret_item_get_secret(item));
    if (!value) {
        ErrorSlot error;
        if (!secret_item_load_secret_sync(item, nullptr, error.out())) {
            auto failure = error.take();
            return {failure ? status_of(failure.get(), "secret load") : status::kInternalComponent, std::nullopt};
        }
        value.reset(secret_item_get_secret(item));
    }
    // An unlocked item always has a secret (possibly empty); none here means the load
    // failed, which must not read as "no secrets" or the next write would drop them all.
    if (!value) {
        log::warn(kLogTarget, "Secret Service returned no secret for an unlocked item");
        return {status::kInternalComponent, std::nullopt};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return {status::kSuccess, std::string(bytes, length)};
}

Status SecretServiceKeychain::add(const ItemQuery& query, std::string_view data, Interaction interaction) {
    auto connection = connect();
    if (!connection.service) return connection.status;
    // Locked or not, an existing item is a duplicate; the update then deals with the lock.
    auto found = search(connection.service.get(), query, false, false);
    if (found.status == status::kSuccess) return status::kDuplicateItem;
    if (found.status != status::kItemNotFound) return found.status;
    return create_item(connection.service.get(), query, data, interaction, prompt_limit_);
}

Status SecretServiceKeychain::update(const ItemQuery& query, std::string_view data, Interaction interaction) {
    auto connection = connect();
    if (!connection.service) return connection.status;
    // Every item with these attributes gets the data, so that a read finds the same map
    // whichever copy (another client may have made one) the service returns first.
    auto found = search_unlocked(connection.service.get(), query, interaction, true, false, prompt_limit_);
    if (found.status != status::kSuccess) return found.status;
    auto value = value_of(data);
    for (auto& item : found.items) {
        ErrorSlot error;
        if (!secret_item_set_secret_sync(item.get(), value.get(), nullptr, error.out())) {
            auto failure = error.take();
            return failure ? status_of(failure.get(), "update") : status::kInternalComponent;
        }
    }
    return status::kSuccess;
}

Status SecretServiceKeychain::remove(const ItemQuery& query, Interaction interaction) {
    auto connection = connect();
    if (!connection.service) return connection.status;
    // Every item with these attributes goes, so that no older copy reappears later.
    auto found = search_unlocked(connection.service.get(), query, interaction, true, false, prompt_limit_);
    if (found.status != status::kSuccess) return found.status;
    for (auto& item : found.items) {
        ErrorSlot error;
        if (!secret_item_delete_sync(item.get(), nullptr, error.out())) {
            auto failure = error.take();
            return failure ? status_of(failure.get(), "delete") : status::kInternalComponent;
        }
    }
    return status::kSuccess;
}

}  // namespace murmo::platform::keychain
