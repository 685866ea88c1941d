#pragma once
// The web files compiled into the program (by tools/embed_assets) and the lookup the
// app:// scheme serves from.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace murmo::framework::gtk {

struct AssetFile {
    const char* path;  // served path, "/index.html", "/assets/index-1a2b3c4d.js"
    const unsigned char* data;
    std::size_t size;
    const char* mime;
    // The content-policy sources of a page's own inline scripts ("'sha256-…' …"), worked
    // out when the files were embedded; empty for anything else.
    const char* script_hashes = "";
};

using AssetTable = std::span<const AssetFile>;

// The file served for a request path: "/" and "" mean "/index.html"; nothing for anything
// outside the table.
std::optional<AssetFile> find_asset(AssetTable table, std::string_view request_path);

// The Content-Security-Policy a file is served with. Pages may show text from outside (chat
// replies, messages), so: scripts only from the application itself (its inline scripts by
// their hashes), no eval, requests only to the application's own origin, no plugins, no
// frames, no change of the base address; images from the application, data: and https:
// (avatars); fonts also from data: (the build inlines small files); styles may be inline, as
// the views and the terminal add them at run time.
std::string content_policy(const AssetFile& file);

}  // namespace murmo::framework::gtk

namespace murmo::assets {
// Generated: the application's pages (the front end, or the host's own page without it).
framework::gtk::AssetTable app_pages();
}  // namespace murmo::assets
