#pragma once
// One running instance per data folder. The first process listens on an abstract Unix
// socket named after the user and the data folder; a later launch connects, asks the
// running one to reopen and ends, so two processes never share settings, hotkeys or tray.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace murmo::framework::gtk {

class SingleInstance {
public:
    SingleInstance(SingleInstance&&) noexcept;
    SingleInstance& operator=(SingleInstance&&) noexcept;
    ~SingleInstance();

    // The listening end when no instance runs for this data folder; nullopt when one does.
    static std::optional<SingleInstance> acquire(const std::filesystem::path& data_dir);
    // Asks the running instance to reopen; false when none answered.
    static bool request_reopen(const std::filesystem::path& data_dir);

    // Calls on_reopen on the GLib main loop for every reopen request from this user.
    void watch(std::function<void()> on_reopen);

    struct Listener;

private:
    explicit SingleInstance(int fd);
    std::unique_ptr<Listener> listener_;
};

// The socket name for a data folder (without the leading NUL of the abstract namespace).
std::string instance_socket_name(const std::filesystem::path& data_dir);

}  // namespace murmo::framework::gtk
