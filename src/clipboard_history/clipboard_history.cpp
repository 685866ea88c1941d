#include "clipboard_history/clipboard_history.hpp"

namespace murmo::clipboard_history {

void spawn_watcher(framework::App&, std::shared_ptr<ClipboardHistory>) {}

}  // namespace murmo::clipboard_history
