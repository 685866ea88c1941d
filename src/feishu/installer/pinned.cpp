/*
 * Describes the release to install and builds its download addresses from templates.
 * pinned_release joins the build-time values with the two templates of sources_at, and urls fills
 * in the placeholders later, keeping the order of the sources.
 */
#include "feishu/installer/pinned.hpp"

#include <cstdlib>

#include "base/logging.hpp"
#include "base/text.hpp"
#include "proxy/endpoints.hpp"

namespace murmo::feishu::installer {

namespace {

constexpr const char* kTarget = "murmo_lib::feishu::installer";

std::string without_trailing_slashes(std::string origin) {
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    return origin;
}

}  // namespace

std::string PinnedRelease::archive_name() const {
    return "lark-cli-" + version + "-" + os_word + "-" + arch_word + ".tar.gz";
}

std::vector<std::string> PinnedRelease::urls() const {
    std::vector<std::string> filled;
    for (const auto& source : sources) {
        // With version "1.2" and the words "x" and "y", "v{version}/{archive}" becomes
        // "v1.2/lark-cli-1.2-x-y.tar.gz".
        filled.push_back(base::replace_all(base::replace_all(source, "{version}", version), "{archive}", archive_name()));
    }
    return filled;
}

std::vector<std::string> sources_at(const std::string& mirror_origin, const std::string& release_origin) {
    return {without_trailing_slashes(mirror_origin) + "/-/binary/lark-cli/v{version}/{archive}",
            without_trailing_slashes(release_origin) + "/larksuite/cli/releases/download/v{version}/{archive}"};
}

PinnedRelease pinned_release() {
    PinnedRelease release{MURMO_LARK_CLI_VERSION, MURMO_LARK_CLI_OS, MURMO_LARK_CLI_ARCH, MURMO_LARK_CLI_SHA256,
                          sources_at(MURMO_LARK_CLI_MIRROR, MURMO_LARK_CLI_RELEASES)};
    // An empty variable counts as unset. An accepted one changes only the sources: both templates
    // then point at the same origin, and the pinned digest still decides what is installed.
    if (const char* source = std::getenv(kSourceOverrideVariable); source != nullptr && *source) {
        if (proxy::is_loopback_url(source)) {
            release.sources = sources_at(source, source);
        } else {
            log::warn(kTarget, "Ignoring {}: only loopback addresses are accepted", kSourceOverrideVariable);
        }
    }
    return release;
}

}  // namespace murmo::feishu::installer
