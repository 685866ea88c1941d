/*
 * Compares the running executable's identity with the one stored in the application data folder
 * and, when they differ, resets the privacy grants and stores the new one. A missing stored
 * identity is recorded without a reset. `reconcile` drives the other functions in a fixed order:
 * read, create the folder, reset if needed, write. Problems are logged and none reaches the
 * caller.
 */
#include "install_identity/reconcile.hpp"

#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "error/app_error.hpp"
#include "base/logging.hpp"
#include "base/text.hpp"

namespace murmo::install_identity {

namespace {

constexpr std::string_view kLogTarget = "murmo_lib::install_identity";

void log_with(log::Level level, std::string_view message, log::Fields fields) {
    if (log::enabled(level, kLogTarget)) log::write(level, kLogTarget, message, fields);
}

}  // namespace

std::optional<std::string> read_stored_identity(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    // An empty file sets the fail bit on `content`, not on `in`, so it passes this check and is
    // caught as blank text below.
    if (in.bad()) return std::nullopt;
    // Copied within the same statement because the temporary from content.str() ends with it.
    std::string text = std::string(base::trim_ascii_white_space(content.str()));
    // Blank counts as missing, so `reconcile` treats an emptied file as a first launch and does
    // not reset the grants.
    if (text.empty()) return std::nullopt;
    return text;
}

std::expected<void, std::string> write_identity_atomically(const std::filesystem::path& file, std::string_view text) {
    if (auto written = base::write_file_atomically(file, text); !written) return std::unexpected(written.error().detail());
    return {};
}

void reset_tcc_for_bundle(std::string_view identifier, IdentityTools& tools) {
    GrantReset reset = tools.reset_privacy_grants(identifier);
    std::string bundle_id(identifier);
    switch (reset.outcome) {
        case GrantReset::Outcome::Succeeded:
            log_with(log::Level::Info, "tccutil reset All succeeded", {{"bundle_id", bundle_id}});
            break;
        case GrantReset::Outcome::Failed: {
            log::Fields fields{{"bundle_id", bundle_id}};
            // The code is added only when there is one; a reset tool ended by a signal has none,
            // and the warning then carries the bundle id alone.
            if (reset.exit_code) fields.emplace_back("code", std::to_string(*reset.exit_code));
            log_with(log::Level::Warn, "tccutil reset All failed (bundle may have no prior TCC records)", fields);
            break;
        }
        case GrantReset::Outcome::NotRun:
            log_with(log::Level::Warn, "Failed to run tccutil", {{"error", reset.error}, {"bundle_id", bundle_id}});
            break;
        // The outcome LinuxIdentityTools gives: nothing was run, so it is logged as information,
        // not as a warning.
        case GrantReset::Outcome::NotApplicable:
            log_with(log::Level::Info, "No per-application privacy grants to reset on this system",
                     {{"bundle_id", bundle_id}});
            break;
    }
}

void reconcile(const std::filesystem::path& app_data_dir, std::string_view identifier, IdentityTools& tools) {
    // With LinuxIdentityTools this waits for the prefetched hash if one was started and otherwise
    // hashes the executable on this thread. The value is then a SHA-256 in hex, although the log
    // texts and fields call it a CDHash.
    auto current = tools.executable_identity();
    if (!current) {
        log_with(log::Level::Warn, "Could not read binary CDHash; skipping install identity reconcile", {});
        return;
    }
    auto file = app_data_dir / kIdentityFileName;
    auto stored = read_stored_identity(file);
    // Compares two optionals: `current` holds a value here, so an absent `stored` is unequal and
    // goes on to the first-launch branch. The stored text was trimmed, so a line ending added to
    // the file does not count as a change.
    if (stored == current) {
        log_with(log::Level::Debug, "Binary unchanged since last launch", {{"cdhash", *current}});
        return;
    }

    std::error_code error;
    // A folder that already exists is not an error. This comes before the reset so that a folder
    // that cannot be created ends the run with the grants untouched.
    std::filesystem::create_directories(app_data_dir, error);
    if (error) {
        log_with(log::Level::Warn, "Failed to create app data dir for install identity",
                 {{"error", os_error_text(error.value())}});
        return;
    }

    std::string bundle_id(identifier);
    // Without an earlier identity nothing shows that the executable was replaced, so the grants
    // are left alone.
    if (!stored) {
        log_with(log::Level::Info, "Recording install identity (first launch for this app data dir)",
                 {{"cdhash", *current}, {"bundle_id", bundle_id}});
    } else {
        log_with(log::Level::Info, "Binary CDHash changed (Keychain access re-prompts lazily when secrets are used)",
                 {{"old", *stored}, {"new", *current}, {"bundle_id", bundle_id}});
        // Written below whatever the reset's outcome, so a failed reset is not repeated.
        reset_tcc_for_bundle(identifier, tools);
    }

    // If this fails, the file keeps its earlier state and the next start finds the same
    // difference, so the branch chosen above is taken again.
    if (auto written = write_identity_atomically(file, *current); !written) {
        log_with(log::Level::Warn, "Failed to persist install identity", {{"error", written.error()}});
    }
}

void reconcile(const std::filesystem::path& app_data_dir, std::string_view identifier) {
    LinuxIdentityTools tools;
    reconcile(app_data_dir, identifier, tools);
}

}  // namespace murmo::install_identity
