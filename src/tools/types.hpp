#pragma once
// The assistant's tool interface and the records that describe tools and their calls.

#include <nlohmann/json.hpp>

#include <expected>
#include <initializer_list>
#include <optional>
#include <stop_token>
#include <string>

#include "framework/json.hpp"

namespace murmo::tools {

enum class ToolPermission {
    Safe = 0,       // runs as soon as the model calls it
    Dangerous = 1,  // the user is asked first
};

// A tool's answer: the success text, or the error text. Both go back to the model.
using ToolOutcome = std::expected<std::string, std::string>;

struct FunctionDef {
    std::string name;
    std::string description;
    Json parameters;
};

// One tool as a chat request offers it: {"type":"function","function":{…}}.
struct ToolDefinition {
    std::string type = "function";
    FunctionDef function;
};

// Declared member order, as the request carries it.
nlohmann::ordered_json to_json(const ToolDefinition& definition);

class Tool {
public:
    virtual ~Tool() = default;

    virtual std::string name() const = 0;
    virtual std::string description() const = 0;
    // The JSON-Schema object of the arguments, built anew on every call.
    virtual Json parameters_schema() const = 0;
    virtual ToolPermission permission() const = 0;
    // Runs one call and blocks until it is done. The caller runs it off the chat task and
    // may abandon it when the user aborts: it then requests the stop token, and a tool that
    // waits on something outside (a child process, a request) gives up promptly. Never
    // throws; every failure is an error text. Tools keep no state between calls and may
    // run on several threads at once.
    virtual ToolOutcome execute(Json arguments, std::stop_token stop) const = 0;
    // The error text for arguments the tool could not hand on exactly as given (a path or
    // an argument holding a NUL), or none. The executor asks before the user is asked to
    // confirm, so what is approved is what runs; execute refuses the same on its own.
    virtual std::optional<std::string> check_arguments(const Json&) const { return std::nullopt; }

    ToolDefinition definition() const { return {"function", {name(), description(), parameters_schema()}}; }
};

struct ToolCallFunction {
    std::string name;
    // The argument JSON text exactly as the model produced it.
    std::string arguments;
};

// One tool call the model asked for.
struct ToolCall {
    std::string id;
    std::string type = "function";
    ToolCallFunction function;
};

struct ToolResult {
    std::string tool_call_id;
    std::string output;
    bool success = false;
    bool operator==(const ToolResult&) const = default;
};

// The member as a string when the arguments are an object holding it as a JSON string.
std::optional<std::string> string_arg(const Json& arguments, const char* key);

// A string member that reaches the system as a C string, and what the error calls it.
struct SystemTextArg {
    const char* key;
    const char* what;  // "path" gives "Invalid path: contains a NUL character"
};

// The members in the tool's own order: the refusal of the first that holds a NUL. The look
// ends at a member that is missing or not a string, which the tool itself reports.
std::optional<std::string> refuse_nul_args(const Json& arguments, std::initializer_list<SystemTextArg> members);

}  // namespace murmo::tools
