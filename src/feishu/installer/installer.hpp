#pragma once
// The program's own copy of lark-cli (the managed copy, <app data>/bin/lark-cli): download
// of the pinned release, its digest check, unpacking, the link onto the user's PATH, the
// status report and the removal.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "feishu/install_status.hpp"
#include "feishu/installer/pinned.hpp"
#include "framework/json.hpp"

namespace murmo::framework {
class App;
}

namespace murmo::feishu::installer {

inline constexpr std::uint64_t kMaxArchiveBytes = 256ull << 20;
inline constexpr std::chrono::seconds kDownloadTimeout{120};

std::filesystem::path managed_copy_path(const std::filesystem::path& dir);

// The archive's bytes from the first source that answers 2xx with a body of at most
// kMaxArchiveBytes whose SHA-256 is `sha256`; otherwise "all mirrors failed; last error: {}".
Result<std::string> download_archive(const std::vector<std::string>& urls, std::string_view sha256);

// Writes the first regular file named "lark-cli" (in any folder) of a gzip-compressed tar
// archive to `dest`, through a temporary file renamed over it: a running copy keeps working
// and a failure keeps the old file.
VoidResult extract_binary(std::string_view bytes, const std::filesystem::path& dest);

// The trimmed output of "<path> --version" when it exits with 0 and prints something.
std::optional<std::string> probe_version(const std::string& path);

// Emits feishu:install-status {stage}.
void emit_stage(framework::App& app, std::string_view stage);

// Downloads, checks, unpacks and links the release. A second install while one runs fails
// at once with "lark-cli install already running".
VoidResult install(framework::App& app, const std::filesystem::path& dir,
                   const PinnedRelease& release = pinned_release());

InstallStatus status(const std::filesystem::path& dir);
// {installed, managed, path, version} in that order.
OrderedJson to_json(const InstallStatus& status);

// Removes the link, the start-up file blocks and the managed copy.
VoidResult uninstall(const std::filesystem::path& dir);

}  // namespace murmo::feishu::installer
