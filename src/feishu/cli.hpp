#pragma once
// All access to Feishu goes through the outside `lark-cli` tool, run as a child process
// with an argument vector (never a shell). This finds the tool and runs it.
//
// Nothing is cached: every run searches again, so an install or removal of the tool is
// seen at once. Every child is bounded in time (its whole process group is killed past
// the limit) and in output, so a hung or runaway tool cannot freeze a caller or fill
// memory.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "error/app_error.hpp"

namespace murmo::feishu::cli {

// How long a child may run before its process group is killed: the probes and the login
// shell, then a tool run.
struct TimeLimits {
    std::chrono::milliseconds probe{10'000};
    std::chrono::milliseconds tool{120'000};
};
TimeLimits time_limits();
// Tests shorten them; the program never changes them.
void set_time_limits(TimeLimits limits);

// Beyond this much standard output the run fails; a cut JSON text would read as garbage.
inline constexpr std::size_t kMaxOutputBytes = 64u << 20;

// True when the executable starts with "--version" and exits normally with code 0.
bool probe_cli(const std::string& path);

// The first candidate that passes the probe: the managed copy, the bare name on PATH, what
// a login shell's `command -v` prints, then a few fixed places. None when nothing passes.
std::optional<std::string> find_lark_cli();

// Runs the found tool with the arguments and returns its whole standard output (decoded as
// UTF-8 with replacement), or AppError::Feishu: "lark-cli not found", "lark-cli exec error:
// {}", "lark-cli({tool}) exit {code}: {stderr, else stdout}". An argument holding a NUL
// starts nothing: "Invalid lark-cli argument: contains a NUL character".
Result<std::string> run_lark_cli(const std::vector<std::string>& args);

// What a finished child gave back; used by the runs that look at the output themselves.
struct ToolOutput {
    std::string out;
    std::string err;
    std::optional<int> exit_code;  // none when a signal ended it
};

// Starts the tool once with the arguments (empty standard input, both outputs captured,
// the tool time limit). Failures are the texts run_lark_cli uses for a start failure or
// a time-out, or the output limit.
Result<ToolOutput> start_tool(const std::string& tool, const std::vector<std::string>& args);

// The debug rendering of an argument list with the message body of "--data" replaced by
// its length: message texts stay out of the log.
std::string describe_args(const std::vector<std::string>& args);

}  // namespace murmo::feishu::cli
