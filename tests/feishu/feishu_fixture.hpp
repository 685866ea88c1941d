#pragma once
// What the Feishu tests share: a stand-in lark-cli on PATH, a HOME of their own, the
// process's application data directory (where the managed copy lives) and captured logs.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/logging.hpp"
#include "feishu/app_data_dir.hpp"
#include "feishu/cli.hpp"
#include "support/fake_lark_cli.hpp"
#include "support/test_env.hpp"

namespace murmo::test {

// Set once per process, like the program's own; each test leaves its bin folder empty. The
// folder goes once the tests have run: test programs end without static destructors.
inline const std::filesystem::path& process_app_data_dir() {
    struct Folder : ::testing::Environment {
        TempDir dir;
        void TearDown() override {
            std::error_code ignored;
            std::filesystem::remove_all(dir.path(), ignored);
        }
    };
    static const Folder& folder = []() -> const Folder& {
        auto made = std::make_unique<Folder>();
        feishu::cli::set_app_data_dir(made->dir.path());
        // The test framework owns it and tears it down after the last test.
        return *static_cast<Folder*>(::testing::AddGlobalTestEnvironment(made.release()));
    }();
    return folder.dir.path();
}

class FeishuToolTest : public ::testing::Test {
protected:
    FeishuToolTest() {
        (void)process_app_data_dir();
        std::filesystem::create_directories(home());
    }
    ~FeishuToolTest() override {
        feishu::cli::set_time_limits({});
        std::filesystem::remove_all(process_app_data_dir() / "bin");
    }

    std::filesystem::path home() const { return scratch.path() / "home"; }
    std::filesystem::path managed_bin() const { return process_app_data_dir() / "bin"; }

    // murmo.log in the test's HOME, debug lines included.
    void capture_logs() { log::init_from_environment(); }
    std::string log_text() const { return read_file(home() / "murmo.log"); }

    TempDir scratch;
    FakeLarkCli tool{scratch.path() / "path-bin"};
    ScopedEnv path_env{"PATH", path_with(scratch.path() / "path-bin")};
    ScopedEnv home_env{"HOME", (scratch.path() / "home").string()};
    ScopedEnv filter_env{"MURMO_LOG", "murmo_lib=debug"};
    ScopedEnv colour_env{"NO_COLOR", "1"};
};

}  // namespace murmo::test
