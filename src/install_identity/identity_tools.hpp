#pragma once
// What the install-identity check needs from the system: a fingerprint of the running
// executable and a way to reset the privacy grants recorded for the application.

#include <optional>
#include <string>
#include <string_view>

namespace murmo::install_identity {

// How a reset of the privacy grants went.
struct GrantReset {
    enum class Outcome {
        Succeeded,
        // The reset tool ran and exited with another status (or was ended by a signal).
        Failed,
        // The reset tool could not be run.
        NotRun,
        // The system keeps no per-application grants: there is nothing to reset.
        NotApplicable,
    };
    Outcome outcome = Outcome::NotApplicable;
    std::optional<int> exit_code;  // Failed: absent when ended by a signal
    std::string error;             // NotRun: the system's text
};

class IdentityTools {
public:
    virtual ~IdentityTools() = default;
    // The running executable's fingerprint as text; nullopt when it cannot be read.
    virtual std::optional<std::string> executable_identity() = 0;
    virtual GrantReset reset_privacy_grants(std::string_view identifier) = 0;
};

// Linux: the identity is the SHA-256 (lower-case hex) of the running executable, and
// there are no per-application privacy grants to reset.
class LinuxIdentityTools : public IdentityTools {
public:
    std::optional<std::string> executable_identity() override;
    GrantReset reset_privacy_grants(std::string_view identifier) override;
};

// The SHA-256 of the file's content in lower-case hex; nullopt when it cannot be read.
std::optional<std::string> sha256_of_file(const std::string& path);

// Starts hashing the running executable on the blocking pool. Reading a large executable
// takes a noticeable part of a second; started as the process starts, it runs beside the
// building of the windows, and the start-up check that needs it finds it done. Later calls
// do nothing.
void prefetch_executable_identity();

}  // namespace murmo::install_identity
