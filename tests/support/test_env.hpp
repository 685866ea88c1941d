#pragma once
// Small helpers shared by the tests: temporary folders and environment overrides.

#include <filesystem>
#include <optional>
#include <string>

namespace murmo::test {

// A fresh folder under the system temp directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for the object's lifetime.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Points HOME and the XDG data, config and cache folders at fresh folders under `root`
// for the rest of the process: desktop tests start the whole program, which reads all four.
void use_private_home(const std::filesystem::path& root);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// The source and build trees (the variables MURMO_SOURCE_DIR / MURMO_BINARY_DIR override them).
std::filesystem::path source_dir();
std::filesystem::path binary_dir();

}  // namespace murmo::test
