#pragma once

#include <fmt/format.h>

#include <memory>

#include "framework/app.hpp"
#include "framework/command.hpp"

namespace murmo::framework {

// Everything a handler may take: the application handle, the published state and the
// caller's arguments.
class CommandContext {
public:
    CommandContext(App& app, const InvokeRequest& request) : app_(app), request_(request), args_(request) {}

    App& app() const { return app_; }
    const InvokeRequest& request() const { return request_; }
    const Args& args() const { return args_; }
    const std::string& window_label() const { return request_.window_label; }

    // The state published with manage(); before that, the framework's not-managed text.
    template <class T>
    std::expected<std::shared_ptr<T>, CommandError> state() const {
        if (auto value = app_.states().try_get<T>()) return value;
        return std::unexpected(CommandError(fmt::format(
            "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
            request_.command)));
    }

private:
    App& app_;
    const InvokeRequest& request_;
    Args args_;
};

}  // namespace murmo::framework
