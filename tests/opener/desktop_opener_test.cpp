/*
 * Tries three ways of opening an address with text that holds a NUL and checks that each refuses
 * it before a program runs. Scripts named like the desktop's openers come first on PATH and leave
 * a marker file when run, so a start would show on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "platform/opener/desktop_opener.hpp"
#include "support/test_env.hpp"

namespace murmo::platform::opener {
namespace {

// An address the browser call would see only up to a NUL is never handed over: another
// address than the one given could open.
TEST(DesktopOpener, AddressesHoldingANulAreRefusedBeforeAnyStart) {
    test::TempDir fakes;
    for (const char* name : {"xdg-open", "gio"}) {
        const auto script = fakes.path() / name;
        test::write_file(script, "#!/bin/sh\ntouch \"" + fakes.path().string() + "/started\"\n");
        ::chmod(script.c_str(), 0755);
    }
    test::ScopedEnv path("PATH", fakes.path().string() + ":/usr/bin:/bin");

    // Built by count: a literal "\0" would be read as a C string and give an empty text.
    const std::string nul(1, '\0');
    const std::string url = "https://example.org/a";
    DesktopOpener opener;
    const std::vector<std::function<VoidResult(const std::string&)>> entries = {
        [&](const std::string& u) { return opener.open_in_default_browser(u); },
        [&](const std::string& u) { return opener.open_with_open_command(u); },
        [](const std::string& u) { return start_detached({"xdg-open", u}); },
    };
    for (const auto& entry : entries) {
        // Read only up to the NUL, these would be the plain address, nothing, and the plain
        // address again.
        for (const auto& text : {url + nul + "/b", nul + url, url + nul}) {
            EXPECT_EQ(entry(text), fail(AppError::io_text("Invalid argument: contains a NUL character")));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(fakes.path() / "started"));
}

}  // namespace
}  // namespace murmo::platform::opener
