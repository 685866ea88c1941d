#pragma once
// run_command: the user's shell for the model. Dangerous: the user approves every call.

#include <optional>
#include <string>
#include <string_view>

#include "tools/types.hpp"

namespace murmo::tools::builtin::shell {

inline constexpr std::size_t kMaxOutputBytes = 8000;

class RunCommand : public Tool {
public:
    std::string name() const override { return "run_command"; }
    std::string description() const override;
    Json parameters_schema() const override;
    ToolPermission permission() const override { return ToolPermission::Dangerous; }
    ToolOutcome execute(Json arguments, std::stop_token stop) const override;
    std::optional<std::string> check_arguments(const Json& arguments) const override {
        return refuse_nul_args(arguments, {{"command", "command"}, {"working_dir", "working directory"}});
    }
};

// The text the model gets from a finished command: output, "[stderr] " part, the exit code
// only when both are empty, cut at 8000 bytes.
std::string command_result_text(std::string_view out, std::string_view err, std::optional<int> exit_code);

}  // namespace murmo::tools::builtin::shell
