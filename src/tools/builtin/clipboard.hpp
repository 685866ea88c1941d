/*
 * Runs xclip as a child process for both tools: one returns what it prints, the other pipes the
 * "text" argument into it and reports how many characters were copied. Neither class has fields,
 * so nothing carries over between calls.
 */
#pragma once
// The clipboard for the model, through the xclip program (the CLIPBOARD selection).

#include "tools/types.hpp"

namespace murmo::tools::builtin::clipboard {

class GetClipboard : public Tool {
public:
    std::string name() const override { return "get_clipboard"; }
    std::string description() const override { return "Read the current text content from the system clipboard."; }
    Json parameters_schema() const override;
    ToolPermission permission() const override { return ToolPermission::Safe; }
    // Ignores its arguments; the stop token is handed on to the xclip run.
    ToolOutcome execute(Json arguments, std::stop_token stop) const override;
};

class SetClipboard : public Tool {
public:
    std::string name() const override { return "set_clipboard"; }
    std::string description() const override { return "Write text content to the system clipboard."; }
    Json parameters_schema() const override;
    ToolPermission permission() const override { return ToolPermission::Safe; }
    ToolOutcome execute(Json arguments, std::stop_token stop) const override;
};

}  // namespace murmo::tools::builtin::clipboard
