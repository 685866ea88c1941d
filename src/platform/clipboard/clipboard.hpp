#pragma once
// The desktop's general clipboard (on X11 the CLIPBOARD selection): its text, everything it
// offers (to put back what a paste borrowed it for), and whether its owner marks it secret.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace murmo::platform::clipboard {

// One form of the content: the name of the target ("image/png", "UTF8_STRING"), the type
// and unit size of the data, and the data (32-bit units packed as 4 bytes each).
struct TargetData {
    std::string target;
    std::string type;
    int format = 8;
    std::string bytes;
    bool operator==(const TargetData&) const = default;
};

// Every form the clipboard offered at one moment; empty when it held nothing readable.
struct Snapshot {
    std::vector<TargetData> targets;
    bool empty() const { return targets.empty(); }
    // The UTF-8 text form, if any.
    std::optional<std::string> text() const;
    bool operator==(const Snapshot&) const = default;
};

// The content offered for a text: UTF-8 under the usual text target names.
Snapshot text_snapshot(const std::string& text);

// Marks content a password manager wants kept out of histories.
inline constexpr const char* kSecretHintTarget = "x-kde-passwordManagerHint";

class Clipboard {
public:
    virtual ~Clipboard() = default;

    // The text on the clipboard; nullopt when it holds none.
    virtual std::expected<std::optional<std::string>, std::string> read_text() = 0;
    // Takes the clipboard with the text; fails unless the server names us its owner.
    virtual std::expected<void, std::string> write_text(const std::string& text) = 0;
    virtual std::expected<Snapshot, std::string> snapshot() = 0;
    // Takes the clipboard with the saved forms (an empty snapshot changes nothing).
    virtual std::expected<void, std::string> restore(const Snapshot& snapshot) = 0;
    // Whether the owner marks the content secret.
    virtual bool is_secret() = 0;
    // How often another program has fetched a text form of what we offer.
    virtual std::uint64_t text_fetches() = 0;
    // Waits until that count passes `seen`, at most `limit`; whether it did.
    virtual bool wait_text_fetch(std::uint64_t seen, std::chrono::milliseconds limit) = 0;
    // Hands what we own to a running clipboard manager, so it outlives the process.
    virtual void hand_over() = 0;
};

}  // namespace murmo::platform::clipboard
