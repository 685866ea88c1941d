#pragma once
// Fake programs found first in PATH: shell scripts the tools start instead of the real
// xclip, xdg-open or gtk-launch, recording what they were given.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_env.hpp"

namespace murmo::test {

class FakePrograms {
public:
    FakePrograms() : path_(std::string("PATH"), dir_.path().string() + ":" + std::getenv("PATH")) {}

    // Writes an executable script named `name` with the body (after "#!/bin/sh").
    void add(const std::string& name, const std::string& body) {
        auto file = dir_.path() / name;
        write_file(file, "#!/bin/sh\n" + body + "\n");
        ::chmod(file.c_str(), 0755);
    }
    std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    ScopedEnv path_;
};

}  // namespace murmo::test
