#pragma once
// The one lark-cli release the installer accepts: version, archive words, where it is
// downloaded from and the SHA-256 every download must match. Fixed at build time.

#include <string>
#include <vector>

namespace murmo::feishu::installer {

struct PinnedRelease {
    std::string version;
    std::string os_word;
    std::string arch_word;
    // Lower-case hex; empty when the build has no digest for this architecture.
    std::string sha256;
    // In the order tried, with "{version}" and "{archive}" still in them.
    std::vector<std::string> sources;

    // "lark-cli-{version}-{os}-{arch}.tar.gz".
    std::string archive_name() const;
    // The sources with their placeholders filled in.
    std::vector<std::string> urls() const;
};

// Replaces both download hosts for tests; accepted only for a loopback address, so no
// environment variable can send the installer to another host.
inline constexpr const char* kSourceOverrideVariable = "MURMO_LARK_CLI_SOURCE";

// The build's release, its hosts replaced by MURMO_LARK_CLI_SOURCE when that is set.
PinnedRelease pinned_release();

// The two download paths below an origin (scheme and host, no trailing "/").
std::vector<std::string> sources_at(const std::string& mirror_origin, const std::string& release_origin);

}  // namespace murmo::feishu::installer
