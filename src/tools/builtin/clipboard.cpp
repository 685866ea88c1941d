#include "tools/builtin/clipboard.hpp"

#include <fmt/format.h>

#include <limits>
#include <string_view>

#include "tools/child_process.hpp"
#include "tools/text.hpp"
#include "base/text.hpp"

namespace murmo::tools::builtin::clipboard {

namespace {

std::string exit_text(const process::ChildOutput& output) {
    return output.exit_code ? fmt::format("exit status {}", *output.exit_code) : std::string("ended by a signal");
}

// xclip's own words when the X display cannot be opened ("Error: Can't open display: :5").
bool could_not_open_display(std::string_view error_output) {
    return error_output.find("Can't open display") != std::string_view::npos;
}

}  // namespace

Json GetClipboard::parameters_schema() const { return {{"type", "object"}, {"properties", Json::object()}}; }

ToolOutcome GetClipboard::execute(Json, std::stop_token stop) const {
    process::ChildSpec spec;
    spec.argv = {"xclip", "-selection", "clipboard", "-o"};
    spec.capture_limit = std::numeric_limits<std::size_t>::max();
    process::ChildOutput output;
    if (auto failure = process::run(spec, output, stop)) {
        return std::unexpected(fmt::format("failed to read clipboard: {}", failure->text));
    }
    // xclip also fails when the clipboard holds no text (nothing copied, or only an image):
    // that clipboard reads as what xclip printed, whatever its status. Only a display it
    // could not reach at all means there was no clipboard to read.
    if (output.exit_code != 0 && could_not_open_display(output.err)) {
        auto detail = std::string(base::trim_white_space(base::to_valid_utf8(output.err)));
        return std::unexpected(fmt::format("failed to read clipboard: xclip {}: {}", exit_text(output), detail));
    }
    return base::to_valid_utf8(output.out);
}

Json SetClipboard::parameters_schema() const {
    return {{"type", "object"},
            {"properties", {{"text", {{"type", "string"}, {"description", "The text to copy to the clipboard"}}}}},
            {"required", Json::array({"text"})}};
}

ToolOutcome SetClipboard::execute(Json arguments, std::stop_token stop) const {
    auto value = string_arg(arguments, "text");
    if (!value) return std::unexpected("missing 'text' parameter");
    process::ChildSpec spec;
    spec.argv = {"xclip", "-selection", "clipboard", "-i"};
    spec.input = process::Input::Pipe;
    spec.input_data = *value;
    // xclip leaves a process behind that serves the selection; it must not hold on to any
    // of our output streams.
    spec.output = process::Output::Null;
    spec.error = process::Output::Null;
    process::ChildOutput output;
    if (auto failure = process::run(spec, output, stop)) {
        switch (failure->stage) {
            case process::Stage::Start:
                return std::unexpected(fmt::format("failed to write clipboard: {}", failure->text));
            case process::Stage::WriteInput:
                return std::unexpected(fmt::format("failed to write to xclip: {}", failure->text));
            case process::Stage::Wait: return std::unexpected(fmt::format("xclip failed: {}", failure->text));
        }
    }
    if (output.exit_code != 0) return std::unexpected(fmt::format("xclip failed: {}", exit_text(output)));
    return fmt::format("Copied {} characters to clipboard", text::char_count(*value));
}

}  // namespace murmo::tools::builtin::clipboard
