#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace murmo::base {

namespace {

VoidResult write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(AppError::io_errno(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

VoidResult write_file_atomically(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
    auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    std::random_device random;
    auto temporary = folder / ("." + target.filename().string() + ".tmp-" + std::to_string(random()));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return fail(AppError::io_errno(errno));
    auto written = write_all(fd, bytes);
    if (written && ::fsync(fd) != 0) written = fail(AppError::io_errno(errno));
    if (::close(fd) != 0 && written) written = fail(AppError::io_errno(errno));
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = fail(AppError::io_errno(errno));
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace murmo::base
