#pragma once
// Opening things on the desktop: web addresses in the default browser (xdg-open, http and
// https only) and installed applications by their desktop entry (gtk-launch), never an
// arbitrary path or command line.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/types.hpp"

namespace murmo::tools::builtin::open {

class OpenUrl : public Tool {
public:
    std::string name() const override { return "open_url"; }
    std::string description() const override;
    Json parameters_schema() const override;
    ToolPermission permission() const override { return ToolPermission::Safe; }
    ToolOutcome execute(Json arguments, std::stop_token stop) const override;
    std::optional<std::string> check_arguments(const Json& arguments) const override {
        return refuse_nul_args(arguments, {{"url", "URL"}});
    }
};

class OpenApp : public Tool {
public:
    std::string name() const override { return "open_app"; }
    std::string description() const override;
    Json parameters_schema() const override;
    ToolPermission permission() const override { return ToolPermission::Safe; }
    ToolOutcome execute(Json arguments, std::stop_token stop) const override;
    std::optional<std::string> check_arguments(const Json& arguments) const override {
        return refuse_nul_args(arguments, {{"name", "application name"}});
    }
};

// The address open_url opens for the argument.
std::string resolve_url_target(std::string_view argument);

// The desktop entry open_app launches for the argument: an alias names the desktop's own
// counterpart (the first of its candidates that is installed), anything else is taken as
// a desktop-entry name.
std::string resolve_app_entry(std::string_view argument);

// The folders that hold desktop entries, most important first ($XDG_DATA_HOME, then
// $XDG_DATA_DIRS, each with "applications").
std::vector<std::string> application_dirs();

}  // namespace murmo::tools::builtin::open
