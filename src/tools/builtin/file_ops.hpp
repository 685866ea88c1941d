/*
 * Declares five stateless tools that list, read, write, move and delete by path. Each one names
 * its path arguments in check_arguments, and its execute calls that check first, so a refusal
 * comes back as the error before any system call is made. The tools that change the disk report
 * Dangerous, the two that only look report Safe.
 */
#pragma once
// The file tools. They act with the user's own rights on paths exactly as the model gives
// them; writing, moving and deleting need the user's approval.

#include "tools/types.hpp"

namespace murmo::tools::builtin::file_ops {

// The largest file ReadFile returns, inclusive: 100 × 1024 bytes. The tool's description states it
// as 100KB, so the two have to change together.
inline constexpr std::uintmax_t kMaxReadBytes = 102400;

class ListDirectory : public Tool {
public:
    std::string name() const override { return "list_directory"; }
    std::string description() const override;
    Json parameters_schema() const override;
    ToolPermission permission() const override { return ToolPermission::Safe; }
    ToolOutcome execute(Json arguments, std::stop_token stop) const override;
    // The path ends up in system calls as a C string, which stops at the first NUL byte.
    std::optional<std::string> check_arguments(const Json& arguments) const override {
        return refuse_nul_args(arguments, {{"path", "path"}});
    }
};

class ReadFile : public Tool {
public:
    std::string name() const override { return "read_file"; }
    std::string description() const override;
    Json parameters_schema() const override;
    ToolPermission permission() const override { return ToolPermission::Safe; }
    ToolOutcome execute(Json arguments, std::stop_token stop) const override;
    std::optional<std::string> check_arguments(const Json& arguments) const override {
        return refuse_nul_args(arguments, {{"path", "path"}});
    }
};

class WriteFile : public Tool {
public:
    std::string name() const override { return "write_file"; }
    std::string description() const override;
    Json parameters_schema() const override;
    ToolPermission permission() const override { return ToolPermission::Dangerous; }
    ToolOutcome execute(Json arguments, std::stop_token stop) const override;
    // Covers the path alone. The content is written by its length and not as a C string, so a NUL
    // byte in it reaches the file unchanged.
    std::optional<std::string> check_arguments(const Json& arguments) const override {
        return refuse_nul_args(arguments, {{"path", "path"}});
    }
};

class MovePath : public Tool {
public:
    std::string name() const override { return "move_path"; }
    std::string description() const override;
    Json parameters_schema() const override;
    ToolPermission permission() const override { return ToolPermission::Dangerous; }
    ToolOutcome execute(Json arguments, std::stop_token stop) const override;
    // Both ends of the move are paths handed to rename, so both are listed; a new path argument
    // would have to be added here as well.
    std::optional<std::string> check_arguments(const Json& arguments) const override {
        return refuse_nul_args(arguments, {{"source", "path"}, {"destination", "path"}});
    }
};

class DeletePath : public Tool {
public:
    std::string name() const override { return "delete_path"; }
    std::string description() const override;
    Json parameters_schema() const override;
    ToolPermission permission() const override { return ToolPermission::Dangerous; }
    ToolOutcome execute(Json arguments, std::stop_token stop) const override;
    std::optional<std::string> check_arguments(const Json& arguments) const override {
        return refuse_nul_args(arguments, {{"path", "path"}});
    }
};

}  // namespace murmo::tools::builtin::file_ops
