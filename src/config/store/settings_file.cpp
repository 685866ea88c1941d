/*
 * Reads a settings file whole, keeps a copy of bytes that could not be used, and tells a writer
 * whether and where it may write. A forbidden path is held with its message in one process-wide
 * map under a mutex, until allow_replacing removes it or the process ends. may_replace only looks
 * the path up there and does not examine the disk. write_target follows symbolic links, so that a
 * replacing write can land on the file behind a link instead of on the link.
 */
#include "config/store/settings_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include "base/atomic_file.hpp"
#include "base/private_files.hpp"

namespace murmo::config::store::detail {

namespace {

// Links followed at most, as the system itself does before answering ELOOP.
constexpr int kMostLinks = 40;

std::string utc_stamp() {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    // The stamp takes 16 characters and a terminator, so it fits.
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &utc);
    return buffer;
}

// Closes the descriptor however the function is left.
struct Descriptor {
    // Must have one owner: a copy of this struct would close the same descriptor a second time.
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

Result<std::string> read_descriptor(int fd, std::size_t size_hint) {
    std::string bytes;
    // Only a hint: the loop reads until the end of the file, so one that grew or shrank since it
    // was measured is still read whole.
    bytes.reserve(size_hint);
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(AppError::io_errno(errno));
        }
        if (got == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// The same bytes as a copy already kept beside the file, if there is one.
std::optional<std::filesystem::path> copy_with_bytes(const std::filesystem::path& path, std::string_view bytes) {
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const std::string prefix = path.filename().string() + ".corrupt-";
    std::error_code ec;
    // A folder that cannot be listed ends the search as if no copy existed; at worst a second copy
    // is written.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& entry = *it;
        if (!entry.path().filename().string().starts_with(prefix)) continue;
        std::error_code type_error;
        // is_regular_file follows links, hence the separate test for a link.
        if (!entry.is_regular_file(type_error) || entry.is_symlink(type_error)) continue;
        // Comparing sizes first means that only files of equal length are opened and read.
        if (entry.file_size(type_error) != bytes.size() || type_error) continue;
        Descriptor copy{::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
        if (copy.fd < 0) continue;
        auto held = read_descriptor(copy.fd, bytes.size());
        if (held && *held == bytes) return entry.path();
    }
    return std::nullopt;
}

Result<std::filesystem::path> write_new_copy(const std::filesystem::path& path, std::string_view bytes) {
    const auto base = path.string() + ".corrupt-" + utc_stamp();
    // The first name ends in the stamp; if it is taken, "-2", "-3" and so on up to "-100" are
    // tried. O_EXCL makes open fail with EEXIST on a taken name, so an earlier copy is never
    // overwritten.
    for (int attempt = 1;; ++attempt) {
        std::filesystem::path copy = attempt == 1 ? base : fmt::format("{}-{}", base, attempt);
        Descriptor out{::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, base::kPrivateFileMode)};
        if (out.fd < 0) {
            if (errno == EEXIST && attempt < 100) continue;
            return fail(AppError::io_errno(errno));
        }
        auto written = base::write_all(out.fd, bytes);
        // A write error may show up only when the data reaches the disk, so the copy counts as
        // kept only after the sync.
        if (written && ::fsync(out.fd) != 0) written = fail(AppError::io_errno(errno));
        // A partial copy is removed, so that it is not mistaken for the whole file.
        if (!written) {
            ::unlink(copy.c_str());
            return fail(written.error());
        }
        return copy;
    }
}

std::string user_name(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // An unknown user also answers 0, but with `found` null; the number then stands in for the
    // name.
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
    return std::to_string(uid);
}

// What the user can do about a settings file that could not be read.
std::string advice_for_unreadable(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "Check the disk it lies on, then start murmo again.";
    if (S_ISDIR(info.st_mode)) return "It is a folder: move it out of the way, then start murmo again.";
    if (!S_ISREG(info.st_mode)) return "It is not a regular file: move it out of the way, then start murmo again.";
    // The effective user is the one whose rights the system checks on open.
    const uid_t me = ::geteuid();
    if (info.st_uid != me) {
        return fmt::format("It belongs to {}: give it back to {} (for example: sudo chown {} '{}'), then start murmo again.",
                           user_name(info.st_uid), user_name(me), user_name(me), path.string());
    }
    // The file is known to be the user's own here, so the owner's bit alone decides, whatever
    // group and others may do.
    if ((info.st_mode & S_IRUSR) == 0) {
        return fmt::format("Let yourself read it (chmod u+r '{}'), then start murmo again.", path.string());
    }
    return "Check the disk it lies on, then start murmo again.";
}

struct Refusals {
    std::mutex mutex;
    std::map<std::filesystem::path, std::string> by_file;
};

Refusals& refusals() {
    static Refusals all;
    return all;
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    // Not blocking on open: a named pipe in the file's place would otherwise wait for a writer.
    Descriptor in{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (in.fd < 0) return fail(AppError::io_errno(errno));
    struct stat info {};
    // Asks the open descriptor, not the path, so the type checked is that of the very file read
    // below. A folder can be opened for reading too and is turned away here.
    if (::fstat(in.fd, &info) != 0) return fail(AppError::io_errno(errno));
    if (S_ISDIR(info.st_mode)) return fail(AppError::io_errno(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail(AppError::io_text(fmt::format("{} is not a regular file", path.string())));
    return read_descriptor(in.fd, static_cast<std::size_t>(info.st_size));
}

Result<std::filesystem::path> keep_unusable_copy(const std::filesystem::path& path, std::string_view bytes) {
    // An identical copy is reused, so meeting the same unusable file again does not pile up
    // copies.
    if (auto kept = copy_with_bytes(path, bytes)) return *kept;
    return write_new_copy(path, bytes);
}

void forbid_replacing(const std::filesystem::path& path, const AppError& why, bool read_failed) {
    // Built before the lock is taken, as the advice looks at the disk and the user database. The
    // text describes the file as it was at this moment.
    std::string text =
        read_failed
            ? fmt::format("Settings not saved: {} could not be read ({}), so it is left as it is. {}", path.string(),
                          why.detail(), advice_for_unreadable(path))
            : fmt::format("Settings not saved: {} could not be used and no copy of it could be kept beside it ({}), so it "
                          "is left as it is. Make room in its folder, then start murmo again.",
                          path.string(), why.detail());
    auto& all = refusals();
    std::lock_guard lock(all.mutex);
    // The path is the key as given: allow_replacing and may_replace must be passed the same
    // spelling. A later refusal replaces the earlier text.
    all.by_file[path] = std::move(text);
}

void allow_replacing(const std::filesystem::path& path) {
    auto& all = refusals();
    std::lock_guard lock(all.mutex);
    all.by_file.erase(path);
}

VoidResult may_replace(const std::filesystem::path& path) {
    auto& all = refusals();
    std::lock_guard lock(all.mutex);
    auto found = all.by_file.find(path);
    if (found == all.by_file.end()) return {};
    return fail(AppError::io_text(found->second));
}

Result<std::filesystem::path> write_target(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    // The path itself is examined at 0, so a file behind 40 links is still found, while a 41st
    // link, or links that form a circle, end in ELOOP.
    for (int links = 0; links <= kMostLinks; ++links) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT) return current;  // a new file (or a link's target still to be made)
            return fail(AppError::io_errno(errno));
        }
        if (!S_ISLNK(info.st_mode)) return current;
        std::error_code ec;
        auto target = std::filesystem::read_symlink(current, ec);
        if (ec) return fail(AppError::io(ec));
        // A relative target counts from the link's own folder: /a/s.json pointing to ../b/s.json
        // gives /a/../b/s.json.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return fail(AppError::io_errno(ELOOP));
}

}  // namespace murmo::config::store::detail
