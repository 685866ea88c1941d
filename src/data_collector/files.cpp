/*
 * Loads a file into one string and cuts such text into lines. The lines are views into the text
 * given to split_lines, so that string must outlive them and stay unchanged.
 */
#include "data_collector/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace murmo::data_collector {

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    std::string content;
    struct stat info {};
    // Read straight into the text; one byte more than the size tells the end is reached.
    std::size_t capacity =
        ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 4096;
    std::size_t used = 0;
    for (;;) {
        // For a 10-byte file the buffer starts at 11: the first read can take all 10, the next has
        // one byte of room and returns 0, with no growth. A file that grows meanwhile doubles the
        // buffer.
        if (used == content.size()) content.resize(std::max(capacity, content.size() * 2));
        const ssize_t got = ::read(fd, content.data() + used, content.size() - used);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            // close may overwrite errno, so the read's error is saved first.
            const int error = errno;
            ::close(fd);
            return std::unexpected(error);
        }
        used += static_cast<std::size_t>(got);
    }
    ::close(fd);
    content.resize(used);
    return content;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace murmo::data_collector
