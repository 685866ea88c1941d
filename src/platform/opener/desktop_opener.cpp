#include "platform/opener/desktop_opener.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <mutex>

#include "base/nul_text.hpp"
#include "runtime/runtime.hpp"

extern char** environ;

namespace murmo::platform::opener {

namespace {

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        attributes_ok_ = ::posix_spawnattr_init(&attributes_) == 0;
        actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    }
    ~SpawnSetup() {
        if (attributes_ok_) ::posix_spawnattr_destroy(&attributes_);
        if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // 0, or the error number of the first step that failed.
    int prepare() {
        if (!attributes_ok_ || !actions_ok_) return ENOMEM;
        // The browser must not inherit a blocked signal mask or an ignored SIGPIPE from us.
        sigset_t none;
        sigset_t defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        if (int rc = ::posix_spawnattr_setsigmask(&attributes_, &none)) return rc;
        if (int rc = ::posix_spawnattr_setsigdefault(&attributes_, &defaults)) return rc;
        if (int rc = ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) {
            return rc;
        }
        // Standard output may carry data (the harness prints replies there); a listening
        // socket or any other descriptor of ours must not live on in a browser.
        if (int rc = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) return rc;
        if (int rc = ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0)) return rc;
        return ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    }

    const posix_spawnattr_t* attributes() const { return &attributes_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawnattr_t attributes_{};
    posix_spawn_file_actions_t actions_{};
    bool attributes_ok_ = false;
    bool actions_ok_ = false;
};

std::mutex installed_mutex;
std::shared_ptr<Opener> installed;

}  // namespace

VoidResult start_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail(AppError::io_errno(EINVAL));
    // The program would see each argument only up to a NUL: another address than the one given.
    for (const auto& argument : argv) {
        if (auto refused = base::nul_refusal("argument", argument)) return fail(AppError::io_text(std::move(*refused)));
    }
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);

    SpawnSetup setup;
    if (int rc = setup.prepare()) return fail(AppError::io_errno(rc));
    pid_t pid = 0;
    if (int rc = ::posix_spawnp(&pid, pointers[0], setup.actions(), setup.attributes(), pointers.data(), environ)) {
        return fail(AppError::io_errno(rc));
    }
    runtime::spawn_blocking([pid] { ::waitpid(pid, nullptr, 0); });
    return {};
}

VoidResult DesktopOpener::open_in_default_browser(const std::string& url) { return start_detached({"xdg-open", url}); }

VoidResult DesktopOpener::open_with_open_command(const std::string& url) {
    return start_detached({"gio", "open", url});
}

std::shared_ptr<Opener> current() {
    std::lock_guard lock(installed_mutex);
    if (!installed) installed = std::make_shared<DesktopOpener>();
    return installed;
}

void install(std::shared_ptr<Opener> opener) {
    std::lock_guard lock(installed_mutex);
    installed = std::move(opener);
}

}  // namespace murmo::platform::opener
