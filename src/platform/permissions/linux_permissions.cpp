/*
 * Answers the microphone question with a constant and the accessibility question with one X11
 * probe that runs on a background task. Constructing the platform object starts the probe; its
 * answer lands in a block that the task and CachedCheck share, and value() reads it there under
 * the block's mutex. Opening settings is a separate, blocking path: settings_command picks the
 * argument vector from the current PATH, and run_and_wait spawns it and returns its exit status.
 */
#include "platform/permissions/linux_permissions.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "base/nul_text.hpp"
#include "error/app_error.hpp"
#include "runtime/runtime.hpp"

extern char** environ;

namespace murmo::platform::permissions {

namespace {

// Empty PATH entries are skipped: "/usr/bin::/bin" tests just the two named folders. The last
// entry has no colon, so substr(0, npos) takes all that is left before the loop ends.
bool on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view rest(path);
    while (true) {
        auto colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        if (!folder.empty()) {
            auto candidate = std::filesystem::path(folder) / program;
            struct stat info {};
            // Folders usually carry execute permission too, so X_OK alone would accept a folder
            // with the program's name.
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
                return true;
            }
        }
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

bool display_offers_xtest() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    bool present = XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == True;
    XCloseDisplay(display);
    return present;
}

CachedCheck::CachedCheck(Check check, std::chrono::milliseconds patience)
    : check_(std::move(check)), patience_(patience) {}

void CachedCheck::start() {
    std::call_once(started_, [this] {
        // The task holds its own copy of the check and a share of the answer block, not `this`, so
        // it may outlast the CachedCheck.
        runtime::spawn_blocking([shared = shared_, check = check_] {
            bool answer = check();
            std::lock_guard lock(shared->mutex);
            shared->answer = answer;
            shared->done.notify_all();
        });
    });
}

bool CachedCheck::value() {
    start();
    std::unique_lock lock(shared_->mutex);
    // The flag is cleared before wait_for releases the mutex, so a second caller arriving
    // meanwhile does not wait. Until an answer exists the result is false; a late answer shows up
    // in later calls.
    if (first_) {
        first_ = false;
        shared_->done.wait_for(lock, patience_, [&] { return shared_->answer.has_value(); });
    }
    return shared_->answer.value_or(false);
}

LinuxPermissionPlatform::LinuxPermissionPlatform(CachedCheck::Check xtest_check, std::chrono::milliseconds patience)
    : xtest_(std::move(xtest_check), patience) {
    xtest_.start();
}

std::optional<std::int32_t> LinuxPermissionPlatform::microphone_authorization() { return kMicrophoneAuthorized; }

void LinuxPermissionPlatform::request_microphone_access(std::function<void(bool granted)> completion) {
    completion(true);
}

bool LinuxPermissionPlatform::accessibility_trusted() { return xtest_.value(); }

void LinuxPermissionPlatform::prompt_accessibility() {}

std::vector<std::string> settings_command(PrivacyPanel panel) {
    bool sound = panel == PrivacyPanel::Microphone;
    if (on_path("gnome-control-center")) return {"gnome-control-center", sound ? "sound" : "universal-access"};
    return {"xdg-open", sound ? "settings://sound" : "settings://universal-access"};
}

std::expected<int, std::string> run_and_wait(const std::vector<std::string>& argv) {
    for (const auto& arg : argv) {
        if (auto refused = base::nul_refusal("argument", arg)) return std::unexpected(std::move(*refused));
    }
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so errno is not consulted here.
    if (int error = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ); error != 0) {
        return std::unexpected(os_error_text(error));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Follows the shell convention for a program ended by a signal: signal 9 gives 137.
    return 128 + WTERMSIG(status);
}

std::expected<int, std::string> DesktopSettingsOpener::open(PrivacyPanel panel) {
    return run_and_wait(settings_command(panel));
}

}  // namespace murmo::platform::permissions
