/*
 * Carries out the model's file requests with plain system calls and turns each result into either
 * a text or an error text. Every execute follows the same path: check_arguments may refuse, the
 * named arguments are fetched, and only then is the file system touched. No state is kept between
 * calls. Handles opened on the way are closed on every return, by Dir for folders and by hand for
 * file descriptors.
 */
#include "tools/builtin/file_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "tools/text.hpp"
#include "base/text.hpp"

namespace murmo::tools::builtin::file_ops {

namespace fs = std::filesystem;

namespace {

Json string_property(const char* description) { return {{"type", "string"}, {"description", description}}; }

// The common shape of the parameter schemas in this file: an object with its properties and the
// names that must be present.
Json schema(Json properties, std::vector<std::string> required) {
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

// Returns the error side directly, so an execute can write "return missing(...)" and have it
// convert to ToolOutcome.
std::unexpected<std::string> missing(const char* key) {
    return std::unexpected(fmt::format("missing '{}' parameter", key));
}

std::string os_error(const std::error_code& ec) { return os_error_text(ec.value()); }

// Owns an open directory stream, so each early return in the listing loop closes it. Copying is
// deleted because two owners would close the same stream twice. It may hold null, which lets the
// caller wrap the result of opendir first and test it afterwards.
class Dir {
public:
    explicit Dir(DIR* dir) : dir_(dir) {}
    ~Dir() {
        if (dir_) ::closedir(dir_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

}  // namespace

std::string ListDirectory::description() const {
    return "List files and subdirectories in a given directory path. Returns names with type indicators (file/dir).";
}

Json ListDirectory::parameters_schema() const {
    return schema({{"path", string_property("Absolute path of the directory to list")}}, {"path"});
}

// Builds one line per entry, sorts the lines and joins them with newlines, without one at the end.
// Subfolders are not entered.
ToolOutcome ListDirectory::execute(Json arguments, std::stop_token) const {
    if (auto refused = check_arguments(arguments)) return std::unexpected(std::move(*refused));
    auto path = string_arg(arguments, "path");
    if (!path) return missing("path");
    struct stat info {};
    if (::stat(path->c_str(), &info) != 0) return std::unexpected(fmt::format("path does not exist: {}", *path));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(fmt::format("path is not a directory: {}", *path));
    Dir dir(::opendir(path->c_str()));
    if (!dir.get()) return std::unexpected(fmt::format("cannot read directory: {}", os_error_text(errno)));

    std::vector<std::string> lines;
    while (true) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end.
        // Clearing it before each call is what tells the two apart; a leftover value would turn a
        // normal end into an error.
        errno = 0;
        dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) return std::unexpected(fmt::format("error reading entry: {}", os_error_text(errno)));
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The line holds the name made valid as text, while fstatat below gets the raw d_name, so
        // the lookup works for names that are not UTF-8.
        std::string line = base::to_valid_utf8(name);
        struct stat own {};
        // The lookup is relative to the open folder and does not follow links: a link to a folder
        // is listed without "/". An entry that vanished since readdir is also listed, without the
        // mark.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(own.st_mode)) {
            line += "/";
        }
        lines.push_back(std::move(line));
    }
    if (lines.empty()) return "(empty directory)";
    // Compares bytes after the "/" was added, so the mark takes part in the order: "a.txt" comes
    // before the folder "a/" because '.' is 0x2E and '/' is 0x2F.
    std::stable_sort(lines.begin(), lines.end());
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "\n";
        out += lines[i];
    }
    return out;
}

std::string ReadFile::description() const {
    return "Read the text content of a file. Limited to 100KB to avoid excessive output.";
}

Json ReadFile::parameters_schema() const {
    return schema({{"path", string_property("Absolute path to the file")}}, {"path"});
}

// Checks type and size by path, reads to the end of the file in blocks, and returns the content
// only if the whole of it is valid UTF-8.
ToolOutcome ReadFile::execute(Json arguments, std::stop_token) const {
    if (auto refused = check_arguments(arguments)) return std::unexpected(std::move(*refused));
    auto path = string_arg(arguments, "path");
    if (!path) return missing("path");
    struct stat info {};
    if (::stat(path->c_str(), &info) != 0) {
        return std::unexpected(fmt::format("cannot access file: {}", os_error_text(errno)));
    }
    // Tested before open, since opening a named pipe for reading would wait for a writer.
    if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("path is not a file: {}", *path));
    auto size = static_cast<std::uintmax_t>(info.st_size);
    // The limit itself is allowed: a file of 102400 bytes is read, one of 102401 is refused.
    if (size > kMaxReadBytes) {
        return std::unexpected(fmt::format("file too large ({} bytes, max {} bytes)", size, kMaxReadBytes));
    }
    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(fmt::format("cannot read file: {}", os_error_text(errno)));
    std::string content;
    char buffer[16384];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal arrived before any data was read; nothing is lost, so the read is simply
        // repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first because close may overwrite errno.
            int err = errno;
            ::close(fd);
            return std::unexpected(fmt::format("cannot read file: {}", os_error_text(err)));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The check waits for the complete content, because a character of several bytes can be split
    // between two blocks of 16384 bytes.
    if (!base::is_valid_utf8(content)) return std::unexpected("cannot read file: stream did not contain valid UTF-8");
    return content;
}

std::string WriteFile::description() const { return "Create or overwrite a file with the given text content."; }

Json WriteFile::parameters_schema() const {
    return schema({{"path", string_property("Absolute path for the file to write")},
                   {"content", string_property("Text content to write to the file")}},
                  {"path", "content"});
}

// Both arguments are fetched before any folder or file is created, so a call without "content"
// leaves the disk as it was.
ToolOutcome WriteFile::execute(Json arguments, std::stop_token) const {
    if (auto refused = check_arguments(arguments)) return std::unexpected(std::move(*refused));
    auto path = string_arg(arguments, "path");
    if (!path) return missing("path");
    auto content = string_arg(arguments, "content");
    if (!content) return missing("content");
    fs::path target(*path);
    // A bare name such as "notes.txt" has an empty parent and needs no folder. Folders that
    // already exist are not an error.
    if (auto parent = target.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return std::unexpected(fmt::format("cannot create parent directory: {}", os_error(ec)));
    }
    // An existing file is emptied here, before the first write. The mode applies only to a new
    // file and is reduced by the process's umask.
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(fmt::format("cannot write file: {}", os_error_text(errno)));
    std::string_view rest = *content;
    // write may take only part of the data: if 4 of 10 bytes are accepted, the next round offers
    // the remaining 6. Empty content skips the loop and leaves an empty file.
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return std::unexpected(fmt::format("cannot write file: {}", os_error_text(err)));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a failed write only at close, so success is claimed after this
    // check. The number in the message counts bytes, so "é" counts as 2.
    if (::close(fd) != 0) return std::unexpected(fmt::format("cannot write file: {}", os_error_text(errno)));
    return fmt::format("Written {} bytes to {}", content->size(), *path);
}

std::string MovePath::description() const { return "Move or rename a file or directory."; }

Json MovePath::parameters_schema() const {
    return schema({{"source", string_property("Absolute path of the source file/directory")},
                   {"destination", string_property("Absolute path of the destination")}},
                  {"source", "destination"});
}

ToolOutcome MovePath::execute(Json arguments, std::stop_token) const {
    if (auto refused = check_arguments(arguments)) return std::unexpected(std::move(*refused));
    auto source = string_arg(arguments, "source");
    if (!source) return missing("source");
    auto destination = string_arg(arguments, "destination");
    if (!destination) return missing("destination");
    // rename replaces an existing destination file and does not copy between file systems; there
    // it fails and the error is returned. Missing parent folders of the destination are not
    // created.
    if (::rename(source->c_str(), destination->c_str()) != 0) {
        return std::unexpected(fmt::format("cannot move: {}", os_error_text(errno)));
    }
    return fmt::format("Moved {} → {}", *source, *destination);
}

namespace {

// The path with its trailing slashes taken off, keeping a lone "/".
std::string_view without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// Removes the folder a path names, or the link that names it. remove_all never follows links
// inside the tree, but "link/" would make it walk the folder the link points to and empty it
// before failing on the link; the link is what was named, so it alone goes. A path ending in
// "." or ".." cannot be removed at all (rmdir refuses it), so it is refused before anything
// inside it is touched.
std::optional<std::string> remove_folder(const std::string& path) {
    const std::string named{without_trailing_slashes(path)};
    // Taking the slashes off first matters here: "a/./" becomes "a/." and gives ".", whereas the
    // filename of the unstripped path would be empty and pass the test.
    const auto last = fs::path(named).filename();
    if (last == "." || last == "..") return fmt::format("cannot delete directory: {}", os_error_text(EINVAL));
    struct stat own {};
    // lstat looks at the link itself, and the name must have no trailing slash, or the link would
    // be followed. unlink then removes the link and leaves the folder it points to with its
    // content.
    if (::lstat(named.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
        if (::unlink(named.c_str()) != 0) return fmt::format("cannot delete directory: {}", os_error_text(errno));
        return std::nullopt;
    }
    std::error_code ec;
    // Works through the tree entry by entry, so what was removed before an error stays removed.
    fs::remove_all(fs::path(path), ec);
    if (ec) return fmt::format("cannot delete directory: {}", os_error(ec));
    return std::nullopt;
}

}  // namespace

std::string DeletePath::description() const { return "Delete a file or directory (recursively for directories)."; }

Json DeletePath::parameters_schema() const {
    return schema({{"path", string_property("Absolute path to delete")}}, {"path"});
}

// stat follows links and so picks the branch by the target: a link to a folder goes to
// remove_folder, which handles it as a link, while for a link to a file unlink removes just the
// link.
ToolOutcome DeletePath::execute(Json arguments, std::stop_token) const {
    if (auto refused = check_arguments(arguments)) return std::unexpected(std::move(*refused));
    auto path = string_arg(arguments, "path");
    if (!path) return missing("path");
    struct stat info {};
    if (::stat(path->c_str(), &info) != 0) {
        return std::unexpected(fmt::format("cannot access path: {}", os_error_text(errno)));
    }
    if (S_ISDIR(info.st_mode)) {
        if (auto failed = remove_folder(*path)) return std::unexpected(std::move(*failed));
    } else if (::unlink(path->c_str()) != 0) {
        return std::unexpected(fmt::format("cannot delete file: {}", os_error_text(errno)));
    }
    return fmt::format("Deleted {}", *path);
}

}  // namespace murmo::tools::builtin::file_ops
