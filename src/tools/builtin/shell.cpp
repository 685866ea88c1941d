/*
 * Runs a command line through sh and turns what it printed into one text for the model. execute
 * checks the arguments, describes the child in a ChildSpec and lets process::run do the waiting.
 * command_result_text then joins and shortens the captured output.
 */
#include "tools/builtin/shell.hpp"

#include <fmt/format.h>

#include "tools/child_process.hpp"
#include "tools/text.hpp"
#include "base/text.hpp"

namespace murmo::tools::builtin::shell {

std::string RunCommand::description() const {
    return "Execute a shell command and return its stdout/stderr output. Use for system tasks like checking "
           "processes, installing packages, or running scripts.";
}

Json RunCommand::parameters_schema() const {
    return {{"type", "object"},
            {"properties",
             {{"command", {{"type", "string"}, {"description", "The shell command to execute"}}},
              {"working_dir", {{"type", "string"}, {"description", "Optional working directory for the command"}}}}},
            {"required", Json::array({"command"})}};
}

ToolOutcome RunCommand::execute(Json arguments, std::stop_token stop) const {
    // A text holding a NUL is refused before any process is set up.
    if (auto refused = check_arguments(arguments)) return std::unexpected(std::move(*refused));
    auto command = string_arg(arguments, "command");
    if (!command) return std::unexpected("missing 'command' parameter");

    process::ChildSpec spec;
    spec.argv = {"sh", "-c", *command};
    if (auto dir = string_arg(arguments, "working_dir")) spec.working_dir = *dir;
    spec.input = process::Input::Inherit;
    // Only the first 8000 bytes can reach the model; a few more keep the character at the
    // cut whole.
    spec.capture_limit = kMaxOutputBytes + 4;
    // Its own process group, so an abort ends the command and whatever it started.
    spec.own_process_group = true;

    process::ChildOutput output;
    // Only a failure to start or wait, a timeout or an abort lands here. A command that ends with
    // a nonzero code still counts as a result.
    if (auto failure = process::run(spec, output, stop)) {
        return std::unexpected(fmt::format("failed to execute command: {}", failure->text));
    }
    return command_result_text(output.out, output.err, output.exit_code);
}

std::string command_result_text(std::string_view out, std::string_view err, std::optional<int> exit_code) {
    std::string result = base::to_valid_utf8(out);
    std::string err_text = base::to_valid_utf8(err);
    if (!err_text.empty()) {
        if (!result.empty()) result += "\n";
        result += "[stderr] ";
        result += err_text;
    }
    // A silent command still yields text. Without an exit code the text shows -1.
    if (result.empty()) result = fmt::format("Command exited with code {}", exit_code.value_or(-1));
    // The limit covers the joined text: 7990 bytes of output leave 10, just enough for the newline
    // and the "[stderr] " label. The truncation note comes on top of the limit.
    if (result.size() > kMaxOutputBytes) {
        result = std::string(text::cut_at_boundary(result, kMaxOutputBytes)) + "\n... (output truncated)";
    }
    return result;
}

}  // namespace murmo::tools::builtin::shell
