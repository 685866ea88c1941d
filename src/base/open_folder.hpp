#pragma once
// A folder opened for work on its entries, never through a symbolic link in the folder's
// own place: the entries are then addressed relative to it (openat, unlinkat), so nothing
// renamed or linked in meanwhile can redirect the work elsewhere.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"

namespace murmo::base {

class OpenFolder {
public:
    // None when there is no such folder; ELOOP when a link stands in its place.
    static Result<std::optional<OpenFolder>> open(const std::filesystem::path& folder);

    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&&) = delete;
    OpenFolder(const OpenFolder&) = delete;
    ~OpenFolder();

    int fd() const { return fd_; }
    // The names in it, without "." and "..".
    Result<std::vector<std::string>> entry_names() const;

private:
    explicit OpenFolder(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace murmo::base
