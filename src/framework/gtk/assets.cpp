#include "framework/gtk/assets.hpp"

namespace murmo::framework::gtk {

std::optional<AssetFile> find_asset(AssetTable table, std::string_view request_path) {
    if (request_path.empty() || request_path == "/") request_path = "/index.html";
    for (const auto& file : table) {
        if (request_path == file.path) return file;
    }
    return std::nullopt;
}

}  // namespace murmo::framework::gtk
