/*
 * Uses the exclusive binding of a socket name as a lock for a data folder, and the same socket as
 * a doorbell. A process first calls acquire; nullopt means the name is taken, and request_reopen
 * can then reach the holder. The holder calls watch to have the GLib main loop accept such
 * requests. Listener owns the descriptor and the watch, so the name is held as long as it lives.
 */
#include "framework/gtk/single_instance.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "base/logging.hpp"

namespace murmo::framework::gtk {

namespace {

constexpr const char* kTarget = "murmo_lib::framework::gtk::single_instance";
constexpr char kReopen[] = "reopen\n";

// Two launches must arrive at the same number, so it depends on the bytes alone; std::hash
// promises no equal results between separate runs.
std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

// The abstract-namespace address: no file to clean up, gone when the process ends.
std::pair<sockaddr_un, socklen_t> address_for(const std::filesystem::path& data_dir) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    auto name = instance_socket_name(data_dir);
    // Byte 0 stays zero, which marks the abstract namespace. The name always fits: 14 characters
    // of prefix, at most 10 digits of user id, a slash and 16 hex digits make 41, and sun_path has
    // 107 bytes left.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The length must be exact, because trailing zeros would count as part of an abstract name.
    // For user 1000 the name has 35 characters and the length is 2 + 1 + 35 = 38.
    return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())};
}

}  // namespace

std::string instance_socket_name(const std::filesystem::path& data_dir) {
    // Resolves links and dots, so different spellings of one folder give one name, even if the
    // folder does not exist yet.
    auto canonical = std::filesystem::weakly_canonical(data_dir).string();
    return fmt::format("com.murmo.app/{}/{:016x}", getuid(), fnv1a(canonical));
}

// Kept at a fixed address: the main loop's watch points at it.
struct SingleInstance::Listener {
    int fd = -1;
    unsigned watch_id = 0;
    std::function<void()> on_reopen;

    explicit Listener(int socket_fd) : fd(socket_fd) {}
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() {
        // The watch goes before the descriptor, or the main loop would poll a closed one.
        if (watch_id != 0) g_source_remove(watch_id);
        if (fd >= 0) close(fd);
    }
};

SingleInstance::SingleInstance(int fd) : listener_(std::make_unique<Listener>(fd)) {}
// Defaulted here and not in the header, where Listener is still incomplete.
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

// Only an address already in use yields nullopt. Other failures return an instance with descriptor
// -1, which guards nothing and makes watch do nothing.
std::optional<SingleInstance> SingleInstance::acquire(const std::filesystem::path& data_dir) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        // Without a socket nothing can be guarded; run rather than refuse to start.
        murmo::log::warn(kTarget, "cannot create the instance socket: {}", std::strerror(errno));
        return SingleInstance(-1);
    }
    auto [address, length] = address_for(data_dir);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        // Saved first, since close may overwrite errno.
        int error = errno;
        close(fd);
        if (error == EADDRINUSE) return std::nullopt;
        murmo::log::warn(kTarget, "cannot bind the instance socket: {}", std::strerror(error));
        return SingleInstance(-1);
    }
    if (listen(fd, 8) != 0) {
        murmo::log::warn(kTarget, "cannot listen on the instance socket: {}", std::strerror(errno));
    }
    return SingleInstance(fd);
}

// True means the 7 bytes were handed to a connected socket, not that the other process has acted
// on them.
bool SingleInstance::request_reopen(const std::filesystem::path& data_dir) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    auto [address, length] = address_for(data_dir);
    bool sent = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                send(fd, kReopen, sizeof kReopen - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kReopen - 1);
    close(fd);
    return sent;
}

void SingleInstance::watch(std::function<void()> on_reopen) {
    // A second call changes nothing: the first callback stays in place.
    if (!listener_ || listener_->fd < 0 || listener_->watch_id != 0) return;
    listener_->on_reopen = std::move(on_reopen);
    listener_->watch_id = g_unix_fd_add(
        listener_->fd, G_IO_IN,
        [](int fd, GIOCondition, gpointer data) -> gboolean {
            auto* self = static_cast<Listener*>(data);
            int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) return G_SOURCE_CONTINUE;
            // Only a launch by the same user may bring the windows back.
            ucred credentials{};
            socklen_t size = sizeof credentials;
            bool same_user =
                getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == getuid();
            char buffer[16] = {};
            // The accepted socket blocks, as it does not inherit the listener's non-blocking flag.
            // This runs on the main loop, so a silent peer may hold it for one second at most.
            timeval timeout{1, 0};
            setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            ssize_t got = recv(peer, buffer, sizeof buffer - 1, 0);
            close(peer);
            if (!same_user) {
                murmo::log::warn(kTarget, "ignored a reopen request from user {}", credentials.uid);
                return G_SOURCE_CONTINUE;
            }
            // At most 15 of the 16 zeroed bytes are filled, so the text always ends in a NUL. The
            // count must match too: "reopen\n" followed by a NUL and more bytes compares equal as
            // text but is not 7 long.
            if (got == static_cast<ssize_t>(sizeof kReopen - 1) && std::string_view(buffer) == kReopen &&
                self->on_reopen) {
                self->on_reopen();
            }
            return G_SOURCE_CONTINUE;
        },
        listener_.get());
}

}  // namespace murmo::framework::gtk
