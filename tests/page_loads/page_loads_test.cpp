// The program's pages come up however their web process fails at the start, and a process
// that fails at every start is not started again and again. Each fault is made by a library
// preloaded into the real program (web_process_fault.cpp).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "end_to_end/desktop.hpp"
#include "end_to_end/scenario.hpp"

namespace murmo::test::page_loads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kLabels[] = {"main", "floating", "settings", "chat", "fallback", "dictionary-toast"};
// The program's limit for a page's load, and its tries in a row before it leaves a page be.
constexpr auto kLoadLimit = 30s;
constexpr std::size_t kStartTries = 3;

struct Fault {
    const char* test_name;
    const char* kind;
    bool every_process;
    // What the program's log says about it, for the main window.
    const char* logged;
};

// The two faults, taken by the first web process only or by every one.
std::vector<Fault> faults(bool every_process) {
    return {Fault{"EndsBeforeAnyPageHasADocument", "end-before-document", every_process, "the page of window main ended"},
            Fault{"NeverComesUp", "never-up", every_process, "the page of window main did not load in"}};
}

std::string fault_name(const ::testing::TestParamInfo<Fault>& info) { return info.param.test_name; }

void PrintTo(const Fault& fault, std::ostream* out) {
    *out << fault.kind << (fault.every_process ? " (every web process)" : " (the first web process)");
}

std::vector<std::string> fault_environment(const Fault& fault, const fs::path& root) {
    std::vector<std::string> variables = {std::string("LD_PRELOAD=") + MURMO_WEB_PROCESS_FAULT,
                                          std::string("MURMO_TEST_WEB_PROCESS_FAULT=") + fault.kind};
    if (!fault.every_process) variables.push_back("MURMO_TEST_WEB_PROCESS_FAULT_MARKER=" + (root / "fault-taken").string());
    return variables;
}

class PageLoads : public ::testing::TestWithParam<Fault> {};

// Once: the next web process runs normally and every page loads.
class OnceAtTheStart : public PageLoads {};

TEST_P(OnceAtTheStart, EveryPageComesUp) {
    const auto& fault = GetParam();
    e2e::Desktop desktop;
    ASSERT_TRUE(desktop.ok()) << "no display";
    e2e::Scenario scenario(fs::path(MURMO_E2E_OUTPUT_DIR) / "page-loads" / fault.kind);
    ASSERT_EQ(scenario.setup_error(), "");

    // Waits for the hotkeys the main page registers: the start and its page both done.
    auto started = scenario.start_murmo("murmo_lib=debug", fault_environment(fault, scenario.root()));
    ASSERT_EQ(started, "") << scenario.log_tail();
    EXPECT_TRUE(fs::exists(scenario.root() / "fault-taken")) << "the fault was not taken";
    EXPECT_GE(scenario.log_count(fault.logged), 1u) << scenario.log_tail();
    for (const char* label : kLabels) {
        EXPECT_TRUE(scenario.wait_for_log(std::string("page of window ") + label + " loaded"))
            << label << scenario.log_tail();
    }
    auto end = scenario.quit_murmo(30s);
    ASSERT_TRUE(end.has_value()) << "did not end";
    EXPECT_EQ(end->describe(), "exit status 0");
}

INSTANTIATE_TEST_SUITE_P(Faults, OnceAtTheStart, ::testing::ValuesIn(faults(false)), fault_name);

// At every start: the program tries a few times, then leaves its pages be and says so, and
// starts nothing more; it still quits normally.
class AtEveryStart : public PageLoads {};

TEST_P(AtEveryStart, ThePagesAreTriedAFewTimesAndThenLeft) {
    const auto& fault = GetParam();
    e2e::Desktop desktop;
    ASSERT_TRUE(desktop.ok()) << "no display";
    e2e::Scenario scenario(fs::path(MURMO_E2E_OUTPUT_DIR) / "page-loads" / (std::string(fault.kind) + "-always"));
    ASSERT_EQ(scenario.setup_error(), "");
    ASSERT_TRUE(scenario.launch_murmo("murmo_lib=debug", fault_environment(fault, scenario.root())));

    auto given_up = [](const char* label) {
        return std::string("the page of window ") + label + " did not come up in 3 tries";
    };
    for (const char* label : kLabels) {
        ASSERT_TRUE(scenario.wait_for_log(given_up(label), 1, kStartTries * kLoadLimit + 120s))
            << label << scenario.log_tail();
    }
    // The pages share their web process: each window's tries may end the others' loads too,
    // so the main window sees at most every window's tries.
    auto tries = scenario.log_count(fault.logged);
    EXPECT_LE(tries, kStartTries * std::size(kLabels)) << scenario.log_tail();
    // Past the load limit once more, nothing has been tried again.
    auto endings = scenario.log_count(" ended (");
    std::this_thread::sleep_for(kLoadLimit + 5s);
    EXPECT_EQ(scenario.log_count(fault.logged), tries) << scenario.log_tail();
    EXPECT_EQ(scenario.log_count(" ended ("), endings) << scenario.log_tail();
    for (const char* label : kLabels) EXPECT_EQ(scenario.log_count(given_up(label)), 1u) << label << ": said once";

    auto end = scenario.quit_murmo(30s);
    ASSERT_TRUE(end.has_value()) << "did not end";
    EXPECT_EQ(end->describe(), "exit status 0");
}

INSTANTIATE_TEST_SUITE_P(Faults, AtEveryStart, ::testing::ValuesIn(faults(true)), fault_name);

}  // namespace
}  // namespace murmo::test::page_loads
