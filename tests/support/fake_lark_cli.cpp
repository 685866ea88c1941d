/*
 * Installs the script and then deals with it only through two files beside it. Rules live in
 * memory in rules_, and each change writes the whole set out again for the script to read. Calls
 * are not tracked in the object: each query parses the log from the start, so it shows whatever
 * has been logged up to that moment.
 */
#include "support/fake_lark_cli.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "base/atomic_file.hpp"
#include "support/test_env.hpp"

namespace murmo::test {

namespace fs = std::filesystem;

FakeLarkCli::FakeLarkCli(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    const auto script = path();
    // Copying without an overwrite option fails when the target exists, so an earlier install is
    // removed first; removing a missing file is no error.
    fs::remove(script);
    fs::copy_file(source_dir() / "tests" / "support" / "fake_lark_cli.py", script);
    fs::permissions(script, fs::perms(0755));
    set_rules(Json::array());
    clear_calls();
}

void FakeLarkCli::set_rules(const Json& rules) {
    rules_ = rules;
    // Replaced in one step: a call starting meanwhile reads the old rules or the new ones.
    (void)base::write_file_atomically(dir_ / "lark-cli.rules.json", rules_.dump(), 0644);
}

// Goes through set_rules so that rules_ and the file stay equal; the new rule lands last and loses
// to an earlier one that also matches.
void FakeLarkCli::add_rule(Json rule) {
    auto rules = rules_;
    rules.push_back(std::move(rule));
    set_rules(rules);
}

Json FakeLarkCli::answer(std::vector<std::string> has, std::string stdout_text) {
    return {{"has", std::move(has)}, {"stdout", std::move(stdout_text)}};
}

Json FakeLarkCli::failure(std::vector<std::string> has, int exit_code, std::string stderr_text) {
    return {{"has", std::move(has)}, {"exit", exit_code}, {"stderr", std::move(stderr_text)}};
}

std::vector<FakeLarkCli::Call> FakeLarkCli::calls() const {
    std::vector<Call> calls;
    std::ifstream log(dir_ / "lark-cli.calls.jsonl");
    std::string line;
    while (std::getline(log, line)) {
        auto record = Json::parse(line, nullptr, false);
        // Parsing runs with exceptions off, so a line that is not valid JSON, such as a
        // half-written one, is skipped.
        if (record.is_discarded()) continue;
        const long pid = record.value("pid", 0L);
        if (record.contains("argv")) {
            calls.push_back({pid, record["argv"].get<std::vector<std::string>>(), record.value("start", 0.0), {}});
            continue;
        }
        // A record without argv ends a call. Searching from the newest back for an open call with
        // that pid keeps a reused pid from closing an older call.
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
            if (it->pid == pid && !it->end) {
                it->end = record.value("end", 0.0);
                break;
            }
        }
    }
    return calls;
}

std::vector<FakeLarkCli::Call> FakeLarkCli::calls_with(std::string_view arg) const {
    std::vector<Call> matching;
    for (auto& call : calls()) {
        if (std::ranges::find(call.argv, arg) != call.argv.end()) matching.push_back(std::move(call));
    }
    return matching;
}

void FakeLarkCli::clear_calls() { write_file(dir_ / "lark-cli.calls.jsonl", ""); }

// Sweeps over start and end times, counting up and down. Calls 0-2, 1-3 and 3-4 give counts 1, 2,
// 1, 0, 1, 0, so the result is 2.
std::size_t FakeLarkCli::most_at_once(const std::vector<Call>& calls) {
    std::vector<std::pair<double, int>> edges;
    for (const auto& call : calls) {
        edges.emplace_back(call.start, +1);
        edges.emplace_back(call.end.value_or(call.start), -1);
    }
    // An end and a start at the same instant do not overlap.
    std::ranges::sort(edges);
    std::size_t running = 0;
    std::size_t most = 0;
    for (const auto& [time, change] : edges) {
        running = change > 0 ? running + 1 : running - 1;
        most = std::max(most, running);
    }
    return most;
}

std::string path_with(const fs::path& folder) {
    const char* path = std::getenv("PATH");
    return folder.string() + ":" + (path ? path : "/usr/bin:/bin");
}

}  // namespace murmo::test
