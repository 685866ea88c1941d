#include "framework/gtk/bridge.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>

#include "framework/app.hpp"
#include "base/logging.hpp"
#include "runtime/runtime.hpp"

namespace murmo::framework::gtk {

namespace {

constexpr const char* kTarget = "murmo_lib::framework::gtk::bridge";
constexpr const char* kHandlerName = "ipc";

// Kept in a closure so nothing in the page, and no frame, can read the secret back.
constexpr const char* kScriptTemplate = R"JS((() => {
  'use strict';
  const label = @LABEL@;
  const secret = @SECRET@;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const listeners = new Map();
  let nextId = 1;
  const textOf = (error) =>
    error !== null && typeof error === 'object' && 'message' in error ? String(error.message) : String(error);
  function invoke(cmd, args) {
    try {
      const message = stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args, secret });
      return post(message).then((reply) => parse(reply), (error) => { throw textOf(error); });
    } catch (error) {
      return Promise.reject(textOf(error));
    }
  }
  function listen(event, handler) {
    const id = nextId++;
    listeners.set(id, { event: String(event), handler });
    return id;
  }
  function unlisten(id) {
    listeners.delete(id);
  }
  function __dispatch(event, payload) {
    for (const [id, listener] of Array.from(listeners)) {
      if (listener.event !== event || !listeners.has(id)) continue;
      try {
        listener.handler(payload);
      } catch (error) {
        console.error('[bridge] listener of ' + event + ' failed:', error);
      }
    }
  }
  Object.defineProperty(window, '__MURMO_IPC__', {
    value: Object.freeze({ label, invoke, listen, unlisten, __dispatch }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";

// The page receives the payload as an argument and parses it; nothing is spliced into the
// script text.
constexpr const char* kDispatchBody =
    "const bridge = window.__MURMO_IPC__; if (bridge) bridge.__dispatch(event, JSON.parse(payload)); return null;";

std::string random_secret() {
    std::array<unsigned char, 24> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got <= 0) continue;
        filled += static_cast<std::size_t>(got);
    }
    std::string text;
    for (auto byte : bytes) text += fmt::format("{:02x}", byte);
    return text;
}

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// One call's reply, answered on the main thread exactly once.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        auto* reply = reply_;
        auto* context = context_;
        bool answered = answered_;
        auto release = [reply, context, answered] {
            if (!answered) webkit_script_message_reply_return_error_message(reply, "the command ended without a reply");
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (runtime::is_main_thread()) {
            release();
        } else {
            runtime::run_on_main(release);
        }
    }

    void answer(bool ok, const std::string& text) {
        answered_ = true;
        if (ok) {
            JSCValue* value = jsc_value_new_string(context_, text.c_str());
            webkit_script_message_reply_return_value(reply_, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(reply_, text.c_str());
        }
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    bool answered_ = false;
};

}  // namespace

std::string bridge_script(std::string_view label, std::string_view secret) {
    std::string script = kScriptTemplate;
    auto replace = [&script](std::string_view marker, const std::string& value) {
        script.replace(script.find(marker), marker.size(), value);
    };
    replace("@LABEL@", Json(std::string(label)).dump(-1, ' ', true));
    replace("@SECRET@", Json(std::string(secret)).dump());
    return script;
}

bool is_app_uri(std::string_view uri) { return uri.starts_with("app://localhost/") || uri == "app://localhost"; }

Bridge::Bridge(App& app, std::string label)
    : app_(app), label_(std::move(label)), content_manager_(webkit_user_content_manager_new()) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_.get(), kHandlerName,
                                                                           nullptr);
    g_signal_connect(content_manager_.get(), "script-message-with-reply-received::ipc", G_CALLBACK(on_message), this);
    start_new_document();
}

Bridge::~Bridge() {
    detach();
    g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
    webkit_user_content_manager_unregister_script_message_handler(content_manager_.get(), kHandlerName);
}

void Bridge::attach(WebKitWebView* view) {
    view_ = view;
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

void Bridge::detach() {
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    view_ = nullptr;
}

void Bridge::start_new_document() {
    secret_ = random_secret();
    auto script = bridge_script(label_, secret_);
    auto* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_remove_all_scripts(content_manager_.get());
    webkit_user_content_manager_add_script(content_manager_.get(), user_script);
    webkit_user_script_unref(user_script);
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // Every new document of the main frame starts here, before its start script runs.
    if (event == WEBKIT_LOAD_STARTED) static_cast<Bridge*>(self)->start_new_document();
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer raw_self) {
    auto* self = static_cast<Bridge*>(raw_self);
    const char* uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
    // The start script sends each call as one JSON text.
    GCharOwner text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    auto message = Json::parse(text ? std::string_view(text.get()) : std::string_view(), nullptr, false);
    bool from_own_page = uri && is_app_uri(uri) && message.is_object() && message.contains("secret") &&
                         message["secret"].is_string() &&
                         same_secret(message["secret"].get_ref<const std::string&>(), self->secret_);
    if (!from_own_page) {
        murmo::log::warn(kTarget, "refused a call in window {} from a page that is not the application's own",
                         self->label_);
        webkit_script_message_reply_return_error_message(reply, kForeignCallerText);
        return TRUE;
    }
    if (!message.contains("cmd") || !message["cmd"].is_string()) {
        webkit_script_message_reply_return_error_message(reply, "invalid command message");
        return TRUE;
    }

    if (self->first_call_) std::exchange(self->first_call_, nullptr)();

    InvokeRequest request;
    request.command = message["cmd"].get<std::string>();
    if (auto args = message.find("args"); args != message.end() && !args->is_null()) request.args = std::move(*args);
    request.window_label = self->label_;
    murmo::log::trace(kTarget, "{} from {}", request.command, self->label_);

    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    bool traced = murmo::log::enabled(murmo::log::Level::Trace, kTarget);
    auto what = traced ? fmt::format("{} from {}", request.command, self->label_) : std::string();
    self->app_.invoke(std::move(request), [pending, what = std::move(what)](Reply result) {
        bool ok = result.has_value();
        if (!what.empty()) murmo::log::trace(kTarget, "{} answered", what);
        std::string text = ok ? result->dump() : std::move(result.error());
        if (runtime::is_main_thread()) {
            pending->answer(ok, text);
        } else {
            runtime::run_on_main([pending, ok, text = std::move(text)] { pending->answer(ok, text); });
        }
    });
    return TRUE;
}

void Bridge::dispatch_event(const std::string& event, const std::string& payload_json) {
    if (!view_) return;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "event", "s", event.c_str());
    g_variant_dict_insert(&arguments, "payload", "s", payload_json.c_str());
    webkit_web_view_call_async_javascript_function(view_, kDispatchBody, -1, g_variant_dict_end(&arguments), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
}

}  // namespace murmo::framework::gtk
