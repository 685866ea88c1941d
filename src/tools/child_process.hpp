#pragma once
// Child processes for the tools: always an argument vector (the program is looked up in
// PATH), never a shell string. A child may get its own process group so that an abort can
// end it together with everything it started.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace murmo::tools::process {

enum class Input { Inherit, Null, Pipe };
enum class Output { Inherit, Null, Capture };

struct ChildSpec {
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> working_dir;
    Input input = Input::Null;
    // Written to the child's standard input (Input::Pipe), then the pipe is closed.
    std::string input_data;
    Output output = Output::Capture;
    Output error = Output::Capture;
    // Bytes kept of each captured stream; the rest is read and dropped so the child never
    // blocks on a full pipe and a huge output cannot fill memory.
    std::size_t capture_limit = 1 << 20;
    bool own_process_group = false;
    // Longest the child may run; past it the child (its group when it has one) is ended
    // like an aborted one and the result is ChildError with stage Wait and "timed out".
    std::optional<std::chrono::milliseconds> timeout;
};

struct ChildOutput {
    std::string out;
    std::string err;
    // The exit code, or none when a signal ended the child.
    std::optional<int> exit_code;
};

enum class Stage { Start, WriteInput, Wait };

struct ChildError {
    Stage stage;
    // "No such file or directory (os error 2)"
    std::string text;
};

// Runs the child to its end. When the stop token is requested first, the child (its whole
// process group when it has one) is terminated, then killed if it lingers, and reaped;
// the result is then ChildError with stage Wait and the text "aborted" (or "timed out" when
// the ChildSpec's time limit ran out first).
// An argument or working folder that holds a NUL starts nothing: ChildError with stage
// Start and "Invalid argument: contains a NUL character" (or "Invalid working directory: …").
std::optional<ChildError> run(const ChildSpec& spec, ChildOutput& result, std::stop_token stop = {});

// Starts the child and returns without waiting; a background job reaps it.
std::optional<ChildError> start_detached(const ChildSpec& spec);

}  // namespace murmo::tools::process
