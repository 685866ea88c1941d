#pragma once
// The web files compiled into the program (by tools/embed_assets) and the lookup the
// app:// scheme serves from.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace murmo::framework::gtk {

struct AssetFile {
    const char* path;  // served path, "/index.html", "/assets/index-1a2b3c4d.js"
    const unsigned char* data;
    std::size_t size;
    const char* mime;
};

using AssetTable = std::span<const AssetFile>;

// The file served for a request path: "/" and "" mean "/index.html"; nothing for anything
// outside the table.
std::optional<AssetFile> find_asset(AssetTable table, std::string_view request_path);

}  // namespace murmo::framework::gtk

namespace murmo::assets {
// Generated: the application's pages (the front end, or the host's own page without it).
framework::gtk::AssetTable app_pages();
}  // namespace murmo::assets
