/*
 * Opens a folder once and keeps its descriptor, so that later work refers to that same folder even
 * if its path changes. The object owns the descriptor and closes it when destroyed.
 */
#include "base/open_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace murmo::base {

Result<std::optional<OpenFolder>> OpenFolder::open(const std::filesystem::path& folder) {
    // O_NOFOLLOW refuses a link as the last part of the path. A missing folder is an empty
    // success, not an error.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<OpenFolder>{};
        return fail(AppError::io_errno(errno));
    }
    return std::optional<OpenFolder>(OpenFolder(fd));
}

// Leaves -1 in the source, so its destructor does not close the descriptor a second time.
OpenFolder::OpenFolder(OpenFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OpenFolder::~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::vector<std::string>> OpenFolder::entry_names() const {
    // The listing reads through a descriptor of its own, so this one keeps its place.
    int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return fail(AppError::io_errno(errno));
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), ::closedir);
    if (!dir) {
        // closedir would have closed the descriptor, but without a DIR it is still ours. The error
        // is saved first because close may change errno.
        int error = errno;
        ::close(listing);
        return fail(AppError::io_errno(error));
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure; clearing errno first tells them
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return fail(AppError::io_errno(errno));
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    return names;
}

}  // namespace murmo::base
