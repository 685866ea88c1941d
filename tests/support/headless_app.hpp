#pragma once
// An application on the headless backend for command tests: windows without a display,
// collected events, and a call() that waits for the one reply.

#include <expected>
#include <memory>
#include <string>

#include "framework/app.hpp"
#include "framework/headless/headless_backend.hpp"

namespace murmo::test {

// A command's reply as a test reads it: the parsed value, or the failure text.
using CallResult = std::expected<Json, std::string>;

class HeadlessApp {
public:
    explicit HeadlessApp(framework::Context context = {});

    framework::App& app() { return *app_; }
    framework::headless::HeadlessBackend& backend() { return *backend_; }

    // Invokes the command as a page of the window would and waits for its reply, parsed.
    CallResult call(const std::string& command, Json args = Json::object(), const std::string& label = "main");
    CallResult call(framework::InvokeRequest request);
    // The same, with the reply exactly as a page receives it.
    std::expected<std::string, std::string> call_text(const std::string& command, Json args = Json::object(),
                                                      const std::string& label = "main");
    framework::Reply call_raw(framework::InvokeRequest request);

    std::shared_ptr<framework::headless::HeadlessWindow> add_window(const std::string& label);

private:
    framework::headless::HeadlessBackend* backend_;
    std::unique_ptr<framework::App> app_;
};

}  // namespace murmo::test
