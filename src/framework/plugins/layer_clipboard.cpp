/*
 * Forwards clipboard calls to a layer that is opened on first use. Each call goes through layer(),
 * which runs the opener once and keeps its result, whether a layer or an error. Where the return
 * type has room for it, a failed opening is passed on as that error; otherwise a neutral answer is
 * given.
 */
#include "framework/plugins/layer_clipboard.hpp"

namespace murmo::framework {

LayerClipboardPlugin::LayerClipboardPlugin(Opener opener) : opener_(std::move(opener)) {}

LayerClipboardPlugin::LayerClipboardPlugin(std::shared_ptr<Layer> layer)
    : opener_([layer] { return std::expected<std::shared_ptr<Layer>, std::string>(layer); }) {}

std::expected<std::shared_ptr<LayerClipboardPlugin::Layer>, std::string> LayerClipboardPlugin::layer() {
    // A returned error is kept as well, so a failed opening is not tried again. Threads that
    // arrive during the opening wait for it.
    std::call_once(opened_, [this] { layer_ = opener_(); });
    return layer_;
}

PluginResult<std::optional<std::string>> LayerClipboardPlugin::read_text() {
    auto opened = layer();
    if (!opened) return std::unexpected(opened.error());
    return (*opened)->read_text();
}

PluginResult<void> LayerClipboardPlugin::write_text(const std::string& text) {
    auto opened = layer();
    if (!opened) return std::unexpected(opened.error());
    return (*opened)->write_text(text);
}

PluginResult<ClipboardSnapshot> LayerClipboardPlugin::snapshot() {
    auto opened = layer();
    if (!opened) return std::unexpected(opened.error());
    return (*opened)->snapshot();
}

PluginResult<void> LayerClipboardPlugin::restore(const ClipboardSnapshot& snapshot) {
    auto opened = layer();
    if (!opened) return std::unexpected(opened.error());
    return (*opened)->restore(snapshot);
}

// False also when the layer could not be opened.
bool LayerClipboardPlugin::is_secret() {
    auto opened = layer();
    return opened && (*opened)->is_secret();
}

std::uint64_t LayerClipboardPlugin::text_fetches() {
    auto opened = layer();
    return opened ? (*opened)->text_fetches() : 0;
}

// Without a layer this returns false at once and does not wait out the limit.
bool LayerClipboardPlugin::wait_text_fetch(std::uint64_t seen, std::chrono::milliseconds limit) {
    auto opened = layer();
    return opened && (*opened)->wait_text_fetch(seen, limit);
}

void LayerClipboardPlugin::hand_over() {
    // Only a layer already in use can own anything: one never opened stays closed.
    std::call_once(opened_, [] {});
    if (layer_) (*layer_)->hand_over();
}

}  // namespace murmo::framework
