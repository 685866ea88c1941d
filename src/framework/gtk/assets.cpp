/*
 * Looks up embedded files by exact path, with a linear search and no decoding or normalising, and
 * builds the policy text for a file.
 */
#include "framework/gtk/assets.hpp"

namespace murmo::framework::gtk {

std::optional<AssetFile> find_asset(AssetTable table, std::string_view request_path) {
    if (request_path.empty() || request_path == "/") request_path = "/index.html";
    for (const auto& file : table) {
        if (request_path == file.path) return file;
    }
    return std::nullopt;
}

std::string content_policy(const AssetFile& file) {
    std::string scripts = "'self'";
    // Hashes are joined after 'self' with a space; a null or empty text leaves 'self' as the only
    // script source.
    if (file.script_hashes && *file.script_hashes) scripts += std::string(" ") + file.script_hashes;
    return "default-src 'self'; script-src " + scripts +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; font-src 'self' data:; "
           "connect-src 'self'; object-src 'none'; frame-src 'none'; child-src 'none'; base-uri 'none'";
}

}  // namespace murmo::framework::gtk
