// The program's pages come up however their shared web process fails at the start. Each
// fault is made by a library preloaded into the real program; it hits the first web process
// only, as a loaded machine would.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "end_to_end/desktop.hpp"
#include "end_to_end/scenario.hpp"

namespace murmo::test::page_loads {
namespace {

namespace fs = std::filesystem;

struct Fault {
    const char* test_name;
    const char* kind;
    // What the program's log says about it.
    const char* logged;
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.kind; }

class PageLoads : public ::testing::TestWithParam<Fault> {};

TEST_P(PageLoads, EveryPageComesUpAfterItsWebProcessFailsAtTheStart) {
    const auto& fault = GetParam();
    e2e::Desktop desktop;
    ASSERT_TRUE(desktop.ok()) << "no display";
    e2e::Scenario scenario(fs::path(MURMO_E2E_OUTPUT_DIR) / "page-loads" / fault.kind);
    ASSERT_EQ(scenario.setup_error(), "");

    // Waits for the hotkeys the main page registers: the start and its page both done.
    auto started = scenario.start_murmo(
        "murmo_lib=debug", {std::string("LD_PRELOAD=") + MURMO_WEB_PROCESS_FAULT,
                            std::string("MURMO_TEST_WEB_PROCESS_FAULT=") + fault.kind,
                            "MURMO_TEST_WEB_PROCESS_FAULT_MARKER=" + (scenario.root() / "fault-taken").string()});
    ASSERT_EQ(started, "") << scenario.log_tail();
    EXPECT_TRUE(fs::exists(scenario.root() / "fault-taken")) << "the fault was not taken";
    EXPECT_GE(scenario.log_count(fault.logged), 1u) << scenario.log_tail();

    for (const char* label : {"main", "floating", "settings", "chat", "fallback", "dictionary-toast"}) {
        EXPECT_TRUE(scenario.wait_for_log(std::string("page of window ") + label + " loaded"))
            << label << scenario.log_tail();
    }
    auto end = scenario.quit_murmo(std::chrono::seconds(30));
    ASSERT_TRUE(end.has_value()) << "did not end";
    EXPECT_EQ(end->describe(), "exit status 0");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PageLoads,
    ::testing::Values(Fault{"EndsBeforeAnyPageHasADocument", "end-before-document", "the page of window main ended"},
                      Fault{"NeverComesUp", "never-up", "the page of window main did not load in"}),
    [](const auto& info) { return std::string(info.param.test_name); });

}  // namespace
}  // namespace murmo::test::page_loads
