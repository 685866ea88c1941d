#include "base/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/open_folder.hpp"

namespace murmo::base {

namespace {

constexpr mode_t kGroupAndOthers = 077;

// Drops the group and other bits of what the descriptor names; the owner's stay as they are.
int drop_group_and_others(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return errno;
    if ((info.st_mode & kGroupAndOthers) == 0) return 0;
    if (::fchmod(fd, info.st_mode & 07777 & ~kGroupAndOthers) != 0) return errno;
    return 0;
}

// O_NOFOLLOW refuses a link; O_NONBLOCK keeps a planted FIFO from holding the open.
int restrict_entry(int folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISREG(info.st_mode)) return 0;
    int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : errno;
    struct stat opened {};
    int error = ::fstat(fd, &opened) != 0 ? errno : 0;
    // Still the file that was looked at, not something swapped in since.
    if (error == 0 && S_ISREG(opened.st_mode) && opened.st_ino == info.st_ino && opened.st_dev == info.st_dev) {
        error = drop_group_and_others(fd);
    }
    ::close(fd);
    return error;
}

}  // namespace

VoidResult create_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return fail(AppError::io_errno(errno));
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return fail(AppError::io_errno(ec ? ec.value() : ENOTDIR));
    return {};
}

VoidResult restrict_to_owner(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& select) {
    auto opened = OpenFolder::open(folder);
    if (!opened) return fail(opened.error());
    if (!*opened) return {};
    const auto& dir = **opened;
    int first_error = drop_group_and_others(dir.fd());
    auto names = dir.entry_names();
    if (!names) return fail(names.error());
    for (const auto& name : *names) {
        if (!select(name)) continue;
        int error = restrict_entry(dir.fd(), name);
        if (first_error == 0) first_error = error;
    }
    if (first_error != 0) return fail(AppError::io_errno(first_error));
    return {};
}

}  // namespace murmo::base
