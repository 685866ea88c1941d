/*
 * Saves files by writing a temporary neighbour and renaming it over the target, and deals with
 * what an interrupted save leaves behind. A process-wide counter covers each save from its start
 * to its return, and the wait at exit polls that counter. The clean-up finds leftovers by the same
 * name pattern that the save builds, so the two must change together.
 */
#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <thread>

#include "base/open_folder.hpp"

namespace murmo::base {

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

// Writes under way in the whole process (a plain atomic: still usable while the process ends).
std::atomic<unsigned> writes_under_way{0};

// Counts one save for as long as the object lives, so each early return lowers the counter too.
struct WriteUnderWay {
    WriteUnderWay() { writes_under_way.fetch_add(1, std::memory_order_acq_rel); }
    ~WriteUnderWay() { writes_under_way.fetch_sub(1, std::memory_order_acq_rel); }
    WriteUnderWay(const WriteUnderWay&) = delete;
    WriteUnderWay& operator=(const WriteUnderWay&) = delete;
};

}  // namespace

VoidResult write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(AppError::io_errno(errno));
        }
        // A short write drops just the bytes taken: if 4 of 10 are written, the next round offers
        // the last 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

VoidResult write_file_atomically(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
    WriteUnderWay counted;
    // A bare file name has an empty parent path, which cannot be opened, so the current folder
    // stands in. The temporary must share the target's folder because rename does not work across
    // file systems.
    auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    std::random_device random;
    auto temporary = folder / ("." + target.filename().string() + std::string(kTemporaryMark) + std::to_string(random()));
    // O_EXCL makes a clash with an existing name fail instead of overwriting that file.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return fail(AppError::io_errno(errno));
    auto written = write_all(fd, bytes);
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (written && ::fsync(fd) != 0) written = fail(AppError::io_errno(errno));
    // The descriptor is closed on failure as well, but a close error is kept only if nothing
    // failed earlier, so the first cause is reported.
    if (::close(fd) != 0 && written) written = fail(AppError::io_errno(errno));
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = fail(AppError::io_errno(errno));
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    // The new file is already in place here, so a failure to open or sync the folder is not
    // reported.
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

bool wait_for_atomic_writes(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (writes_under_way.load(std::memory_order_acquire) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool is_atomic_write_temporary(std::string_view file_name) {
    // In ".a.tmp-12" the mark is at 2, the lowest place accepted; ".tmp-12" has it at 0 and is
    // refused. Searching from the end copes with a target whose own name holds the mark.
    const auto mark = file_name.rfind(kTemporaryMark);
    // A dot, a target name of at least one character, the mark, then only digits.
    if (mark == std::string_view::npos || mark < 2 || !file_name.starts_with('.')) return false;
    const auto digits = file_name.substr(mark + kTemporaryMark.size());
    return !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

Result<std::size_t> remove_atomic_write_leftovers(const std::filesystem::path& folder) {
    auto opened = OpenFolder::open(folder);
    if (!opened) return fail(opened.error());
    if (!*opened) return std::size_t{0};
    const auto& dir = **opened;
    auto names = dir.entry_names();
    if (!names) return fail(names.error());
    std::size_t removed = 0;
    for (const auto& name : *names) {
        if (!is_atomic_write_temporary(name)) continue;
        struct stat info {};
        if (::fstatat(dir.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        // Working relative to the open descriptor keeps the check and the removal in the same
        // folder even if its path is changed meanwhile. An entry that has already gone is neither
        // counted nor an error.
        if (::unlinkat(dir.fd(), name.c_str(), 0) == 0) {
            ++removed;
        } else if (errno != ENOENT) {
            return fail(AppError::io_errno(errno));
        }
    }
    return removed;
}

}  // namespace murmo::base
