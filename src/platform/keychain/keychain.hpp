#pragma once
// The system's secret storage as the secret store sees it: one item found by service and
// account, read, added, updated and deleted, each either silently or with whatever user
// interaction (unlock prompts) the system needs.
//
// Outcomes are status codes rather than AppError: the secret store decides what each one
// means (retry with interaction, "not found" as an empty map, …) and its texts carry them.

#include <optional>
#include <string>
#include <string_view>

namespace murmo::platform::keychain {

using Status = int;

namespace status {
inline constexpr Status kSuccess = 0;
inline constexpr Status kUserCanceled = -128;
inline constexpr Status kInternalComponent = -2070;
inline constexpr Status kInvalidOwnerEdit = -25244;
inline constexpr Status kNotAvailable = -25291;
inline constexpr Status kAuthFailed = -25293;
inline constexpr Status kDuplicateItem = -25299;
inline constexpr Status kItemNotFound = -25300;
inline constexpr Status kInteractionNotAllowed = -25308;
// Our own: a prompt got no answer within the backend's limit, and the operation gave up on it.
inline constexpr Status kPromptTimedOut = -25390;
}  // namespace status

// The codes that mean "this would need the user": a silent attempt met them, one with
// interaction may succeed.
constexpr bool in_interaction_group(Status code) {
    return code == status::kInteractionNotAllowed || code == status::kAuthFailed ||
           code == status::kInvalidOwnerEdit;
}

struct ItemQuery {
    std::string service;
    std::string account;
    bool operator==(const ItemQuery&) const = default;
};

enum class Interaction {
    Skip,     // never prompt; a locked store answers kInteractionNotAllowed
    Allowed,  // the system may ask the user (unlock); dismissing it answers kUserCanceled
};

struct ReadOutcome {
    Status status = status::kSuccess;
    // The item's bytes on success; none when the item holds no data.
    std::optional<std::string> data;
};

class Keychain {
public:
    virtual ~Keychain() = default;

    // The item's data; kItemNotFound when there is none.
    virtual ReadOutcome copy_matching(const ItemQuery& query, Interaction interaction) = 0;
    // Creates the item; kDuplicateItem when it already exists.
    virtual Status add(const ItemQuery& query, std::string_view data, Interaction interaction) = 0;
    // Replaces the data of the existing item; kItemNotFound when there is none.
    virtual Status update(const ItemQuery& query, std::string_view data, Interaction interaction) = 0;
    // Deletes the item; kItemNotFound when there is none.
    virtual Status remove(const ItemQuery& query, Interaction interaction) = 0;
};

}  // namespace murmo::platform::keychain
