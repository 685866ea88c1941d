#pragma once
// An application on the headless backend for command tests: windows without a display,
// collected events, and a call() that waits for the one reply.

#include <memory>
#include <string>

#include "framework/app.hpp"
#include "framework/headless/headless_backend.hpp"

namespace murmo::test {

class HeadlessApp {
public:
    explicit HeadlessApp(framework::Context context = {});

    framework::App& app() { return *app_; }
    framework::headless::HeadlessBackend& backend() { return *backend_; }

    // Invokes the command as a page of the window would and waits for its reply.
    framework::Reply call(const std::string& command, Json args = Json::object(), const std::string& label = "main");
    framework::Reply call(framework::InvokeRequest request);

    std::shared_ptr<framework::headless::HeadlessWindow> add_window(const std::string& label);

private:
    framework::headless::HeadlessBackend* backend_;
    std::unique_ptr<framework::App> app_;
};

}  // namespace murmo::test
