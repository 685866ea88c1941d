/*
 * Gives tests a private place to work in: temporary folders and environment overrides that are
 * undone when their objects go out of scope, and plain helpers for whole files. The environment
 * belongs to the whole process, so overrides of the same variable must be nested, each restoring
 * what it found.
 */
#include "support/test_env.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace murmo::test {

TempDir::TempDir() {
    std::random_device device;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("murmo-test-" + std::to_string(device()) + std::to_string(attempt));
        // create_directory returns false when the folder already exists, so a folder is taken only
        // if this call made it, and the destructor never removes somebody else's. A failure of
        // another kind throws at once instead of using up the attempts.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken the access rights of the folder away; the owner's are added back
    // first, or its contents could not be removed. The error_code overloads keep the destructor
    // from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied before the change below, which may invalidate getenv's pointer. An empty previous_
    // means the variable was unset, which differs from set to an empty string.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    // An empty file and one that cannot be opened both give an empty string.
    buffer << in.rdbuf();
    return buffer.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

static std::filesystem::path dir_from_env(const char* name, const char* fallback) {
    if (const char* value = std::getenv(name)) return value;
    return fallback;
}

std::filesystem::path source_dir() { return dir_from_env("MURMO_SOURCE_DIR", MURMO_TEST_SOURCE_DIR); }
std::filesystem::path binary_dir() { return dir_from_env("MURMO_BINARY_DIR", MURMO_TEST_BINARY_DIR); }

void use_private_home(const std::filesystem::path& root) {
    for (const char* name : {"home", "data", "config", "cache"}) std::filesystem::create_directories(root / name);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
}

}  // namespace murmo::test
