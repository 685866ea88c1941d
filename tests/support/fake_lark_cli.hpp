#pragma once
// A stand-in lark-cli for tests: the python3 script fake_lark_cli.py installed as
// <dir>/lark-cli (the managed copy, a folder on PATH, a folder under a test HOME), with its
// answer rules and its call log beside it. See the script for the rule keys.
//
//   murmo::test::FakeLarkCli tool(dir.path() / "bin");
//   tool.add_rule({{"has", {"auth", "status"}}, {"stdout", R"({"identity":"user"})"}});
//   ... tool.calls()[0].argv ...

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"

namespace murmo::test {

class FakeLarkCli {
public:
    // Installs the script as dir/lark-cli (creating dir) with no rules and an empty log.
    explicit FakeLarkCli(std::filesystem::path dir);

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path path() const { return dir_ / "lark-cli"; }

    // Rules are tried in order; the first whose conditions hold answers.
    void set_rules(const Json& rules);
    void add_rule(Json rule);
    // Shorthand rules.
    static Json answer(std::vector<std::string> has, std::string stdout_text);
    static Json failure(std::vector<std::string> has, int exit_code, std::string stderr_text);

    struct Call {
        long pid = 0;
        std::vector<std::string> argv;
        double start = 0;
        std::optional<double> end;  // none when it was killed before finishing
    };
    std::vector<Call> calls() const;
    // Calls whose arguments hold `arg` exactly.
    std::vector<Call> calls_with(std::string_view arg) const;
    void clear_calls();

    // The most calls of the list that ran at the same moment.
    static std::size_t most_at_once(const std::vector<Call>& calls);

private:
    std::filesystem::path dir_;
    Json rules_ = Json::array();
};

// PATH with the folder in front of it.
std::string path_with(const std::filesystem::path& folder);

}  // namespace murmo::test
