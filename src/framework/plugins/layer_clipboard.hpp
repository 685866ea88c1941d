#pragma once
// The clipboard plugin over a clipboard layer: the desktop's (opened on first use, so a
// backend can be built before the display is reachable) or a fake.

#include <functional>
#include <memory>
#include <mutex>

#include "framework/plugins/plugins.hpp"

namespace murmo::framework {

class LayerClipboardPlugin : public ClipboardPlugin {
public:
    using Layer = platform::clipboard::Clipboard;
    using Opener = std::function<std::expected<std::shared_ptr<Layer>, std::string>()>;

    explicit LayerClipboardPlugin(Opener opener);
    explicit LayerClipboardPlugin(std::shared_ptr<Layer> layer);

    PluginResult<std::optional<std::string>> read_text() override;
    PluginResult<void> write_text(const std::string& text) override;
    PluginResult<ClipboardSnapshot> snapshot() override;
    PluginResult<void> restore(const ClipboardSnapshot& snapshot) override;
    bool is_secret() override;
    std::uint64_t text_fetches() override;
    bool wait_text_fetch(std::uint64_t seen, std::chrono::milliseconds limit) override;
    void hand_over() override;

private:
    // The layer, or why it could not be opened.
    std::expected<std::shared_ptr<Layer>, std::string> layer();

    Opener opener_;
    std::once_flag opened_;
    std::expected<std::shared_ptr<Layer>, std::string> layer_ = std::unexpected(std::string("not opened"));
};

}  // namespace murmo::framework
