/*
 * Drives an application in the test process and turns its callback replies into blocking calls.
 * The constructor hands a headless backend to the application and registers that backend's
 * plugins. The call variants all end in call_raw, which invokes the command and waits on a future;
 * they differ only in how they unpack the reply.
 */
#include "support/headless_app.hpp"

#include <chrono>
#include <future>
#include <stdexcept>

namespace murmo::test {

HeadlessApp::HeadlessApp(framework::Context context) {
    auto backend = std::make_unique<framework::headless::HeadlessBackend>();
    // The raw pointer must be taken before the move, which leaves `backend` null.
    backend_ = backend.get();
    app_ = std::make_unique<framework::App>(std::move(backend), std::move(context));
    app_->register_plugin(backend_->dialogs_plugin());
    app_->register_plugin(backend_->global_shortcuts_plugin());
    app_->register_plugin(backend_->store_plugin());
    app_->register_plugin(backend_->clipboard_plugin());
    app_->register_plugin(backend_->autostart_plugin());
}

namespace {

framework::InvokeRequest make_request(const std::string& command, Json args, const std::string& label) {
    framework::InvokeRequest request;
    request.command = command;
    request.args = std::move(args);
    request.window_label = label;
    return request;
}

}  // namespace

CallResult HeadlessApp::call(const std::string& command, Json args, const std::string& label) {
    return call(make_request(command, std::move(args), label));
}

CallResult HeadlessApp::call(framework::InvokeRequest request) {
    auto reply = call_raw(std::move(request));
    // A failed reply becomes the unexpected side of the result, so tests can check it; only a
    // missing reply throws.
    if (!reply) return std::unexpected(std::move(reply.error()));
    return reply->value();
}

std::expected<std::string, std::string> HeadlessApp::call_text(const std::string& command, Json args,
                                                               const std::string& label) {
    auto reply = call_raw(make_request(command, std::move(args), label));
    if (!reply) return std::unexpected(std::move(reply.error()));
    return reply->dump();
}

framework::Reply HeadlessApp::call_raw(framework::InvokeRequest request) {
    auto promise = std::make_shared<std::promise<framework::Reply>>();
    auto future = promise->get_future();
    // The callback shares ownership of the promise, so a reply that arrives after the wait has
    // thrown still finds a live promise. It may run once only: a second set_value would throw.
    app_->invoke(std::move(request), [promise](framework::Reply reply) { promise->set_value(std::move(reply)); });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        throw std::runtime_error("command did not reply within 60 s");
    }
    return future.get();
}

std::shared_ptr<framework::headless::HeadlessWindow> HeadlessApp::add_window(const std::string& label) {
    framework::WindowConfig config;
    config.label = label;
    (void)app_->create_window(config);
    return backend_->window(label);
}

}  // namespace murmo::test
