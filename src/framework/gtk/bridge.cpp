/*
 * Carries calls from a window's page to the application and events back to the page. A start
 * script, injected with a fresh secret for each document, sends every call as JSON text ending in
 * that secret; the text is checked on arrival, parsed on the worker pool, checked again on the
 * main thread and passed to App::invoke(), whose result returns through a PendingReply. Events go
 * the other way through an asynchronous script call and are held while a new document loads.
 * WebKit objects and the bridge's own state belong to the main thread, and only the queue of
 * unparsed messages is shared, under its mutex.
 */
#include "framework/gtk/bridge.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <deque>
#include <mutex>

#include "framework/app.hpp"
#include "base/logging.hpp"
#include "runtime/runtime.hpp"

namespace murmo::framework::gtk {

namespace {

constexpr const char* kTarget = "murmo_lib::framework::gtk::bridge";
// Has to agree with the detail after "::" in the constructor's signal name and with
// messageHandlers.ipc in the start script; under a different name no call would arrive.
constexpr const char* kHandlerName = "ipc";
constexpr const char* kWindowClosedText = "the window was closed before the command ran";
// What a window keeps of the events sent before its page has started.
constexpr std::size_t kMaxHeldEvents = 256;
// 4 MiB, counted over event names and payload texts together. Whichever of the two limits is
// passed first makes the oldest events go.
constexpr std::size_t kMaxHeldEventBytes = 4u << 20;

// Kept in a closure so nothing in the page, and no frame, can read the secret back. Every
// built-in the bridge calls is taken before any page script runs: a page that later replaces
// JSON.stringify, defines an Object.prototype.toJSON or swaps a prototype's methods changes
// nothing here. The secret never becomes part of an object: the message is joined as text
// around the serialised arguments, so no serializer, toJSON or replaced method sees it.
constexpr const char* kScriptTemplate = R"JS((() => {
  'use strict';
  const label = @LABEL@;
  const secret = @SECRET@;
  const momentaryPrefixes = @MOMENTARY@;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!handler) return;
  const apply = Reflect.apply;
  const bind = Function.prototype.bind;
  const post = apply(bind, handler.postMessage, [handler]);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const toText = String;
  const PromiseType = Promise;
  const then = Promise.prototype.then;
  const reject = Promise.reject;
  const keys = Object.keys;
  const startsWith = String.prototype.startsWith;
  const logError = apply(bind, console.error, [console]);
  const logWarning = apply(bind, console.warn, [console]);
  const clock = apply(bind, performance.now, [performance]);
  const settled = PromiseType.resolve();
  const listeners = Object.create(null);
  let nextId = 1;
  // An event may come before the view that wants it has subscribed: the page's scripts and
  // views start after this script. Events of a name nothing in this document has listened
  // to yet are held (the newest ones, for a while) and handed over, in the order they came,
  // once something listens to that name. A name listened to before is never held again.
  const holdLimitMs = 30000;
  const holdLimitCount = 256;
  const holdLimitSize = 1048576;
  const heard = Object.create(null);
  const held = Object.create(null);
  let heldFirst = 0;
  let heldEnd = 0;
  let heldSize = 0;
  let handOverDue = false;
  let overflowing = false;
  const dropOldestHeld = () => {
    heldSize -= held[heldFirst].size;
    delete held[heldFirst];
    heldFirst++;
  };
  function hold(event, payload, size) {
    const now = clock();
    while (heldFirst < heldEnd && now - held[heldFirst].at > holdLimitMs) dropOldestHeld();
    held[heldEnd++] = { event, payload, size, at: now };
    heldSize += size;
    let dropped = 0;
    while (heldEnd - heldFirst > holdLimitCount || heldSize > holdLimitSize) {
      dropOldestHeld();
      dropped++;
    }
    if (dropped > 0 && !overflowing) {
      overflowing = true;
      logWarning('[bridge] more events came before anything listened to them than are kept; the oldest are dropped');
    }
  }
  function handOver() {
    handOverDue = false;
    overflowing = false;
    const now = clock();
    const due = Object.create(null);
    let kept = 0;
    const first = heldFirst;
    const end = heldEnd;
    heldFirst = 0;
    heldEnd = 0;
    heldSize = 0;
    for (let i = first; i < end; i++) {
      const entry = held[i];
      delete held[i];
      if (now - entry.at > holdLimitMs) continue;
      if (heard[entry.event]) {
        due[kept++] = entry;
      } else {
        held[heldEnd++] = entry;
        heldSize += entry.size;
      }
    }
    for (let i = 0; i < kept; i++) dispatch(due[i].event, due[i].payload, 0);
  }
  const textOf = (error) =>
    error !== null && typeof error === 'object' && 'message' in error ? toText(error.message) : toText(error);
  function invoke(cmd, args) {
    try {
      const argsText = args === undefined || args === null ? '{}' : stringify(args);
      const message = '{"cmd":' + stringify(toText(cmd)) + ',"args":' +
        (typeof argsText === 'string' ? argsText : '{}') + ',"secret":"' + secret + '"}';
      return apply(then, post(message), [(reply) => parse(reply), (error) => { throw textOf(error); }]);
    } catch (error) {
      return apply(reject, PromiseType, [textOf(error)]);
    }
  }
  function listen(event, handler) {
    const id = nextId++;
    const name = toText(event);
    listeners[id] = { event: name, handler };
    heard[name] = true;
    // Handed over once the caller has its id and has made the subscriptions it makes with
    // this one, before any event that comes later.
    if (heldEnd > heldFirst && !handOverDue) {
      handOverDue = true;
      apply(then, settled, [handOver]);
    }
    return id;
  }
  function unlisten(id) {
    delete listeners[id];
  }
  function isMomentary(event) {
    for (let i = 0; i < momentaryPrefixes.length; i++) {
      if (apply(startsWith, event, [momentaryPrefixes[i]])) return true;
    }
    return false;
  }
  function dispatch(event, payload, size) {
    if (!heard[event]) {
      if (!isMomentary(event)) hold(event, payload, size);
      return;
    }
    const ids = keys(listeners);
    for (let i = 0; i < ids.length; i++) {
      const listener = listeners[ids[i]];
      if (listener === undefined || listener.event !== event) continue;
      try {
        listener.handler(payload);
      } catch (error) {
        logError('[bridge] listener of ' + event + ' failed:', error);
      }
    }
  }
  function __dispatch(event, payload) {
    dispatch(toText(event), payload, 0);
  }
  // The application's events arrive as JSON text, read with the parser taken above.
  function __deliver(event, payloadText) {
    dispatch(toText(event), parse(payloadText), payloadText.length);
  }
  Object.defineProperty(window, '__MURMO_IPC__', {
    value: Object.freeze({ label, invoke, listen, unlisten, __dispatch, __deliver }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";

// The page receives the payload as an argument; nothing is spliced into the script text.
constexpr const char* kDispatchBody =
    "const bridge = window.__MURMO_IPC__; if (bridge) bridge.__deliver(event, payload); return null;";

// Gives 24 random bytes as 48 hexadecimal digits. Those need no escaping, so the same text can
// stand in the script and in the end of a message that ends_with_secret() compares.
std::string random_secret() {
    std::array<unsigned char, 24> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        // getrandom may be interrupted or return fewer bytes than asked for, so the loop goes on
        // until the array is full; otherwise the rest of the secret would stay zero.
        if (got <= 0) continue;
        filled += static_cast<std::size_t>(got);
    }
    std::string text;
    for (auto byte : bytes) text += fmt::format("{:02x}", byte);
    return text;
}

// Goes through all the bytes and gathers the differences instead of stopping at the first one, so
// the time taken does not tell how much of a guess was right. Only a difference in length returns
// early.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// The end of every message the start script sends: the secret, joined as text.
std::string message_tail(std::string_view secret) { return fmt::format(",\"secret\":\"{}\"}}", secret); }

// Compares raw text, so the tail must match what invoke() in the start script writes, byte for
// byte: for the secret ab it is ,"secret":"ab"} with no spaces. Changing the order of the keys
// there would make each call fail here.
bool ends_with_secret(std::string_view message, std::string_view secret) {
    const std::string tail = message_tail(secret);
    return message.size() >= tail.size() && same_secret(message.substr(message.size() - tail.size()), tail);
}

}  // namespace

// One call's reply, answered on the main thread exactly once.
class PendingReply {
public:
    // Takes its own references to the reply and the context, because the answer usually comes long
    // after the signal handler that supplied them has returned.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    // Runs when the last holder lets go, which can be a resolver dropped unused on a worker
    // thread. The page's promise is then rejected instead of staying pending for good.
    ~PendingReply() {
        auto* reply = reply_;
        auto* context = context_;
        bool answered = answered_;
        // The pointers are copied into the closure because it may run after this object is gone.
        // WebKit objects are released on the main thread only, so from elsewhere the closure is
        // sent there.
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

    // Main thread only. On success the text is JSON, which the start script parses; on failure it
    // is the plain message the promise is rejected with. Callers must not answer twice, as nothing
    // here checks for it.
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

// The messages of one page, parsed one after another on the worker pool and handed back to
// the main thread in the order they came.
class Bridge::CallQueue : public std::enable_shared_from_this<CallQueue> {
public:
    explicit CallQueue(Bridge& bridge) : bridge_(&bridge) {}

    // Main thread.
    void push(GCharOwner text, std::shared_ptr<PendingReply> reply) {
        std::lock_guard lock(mutex_);
        waiting_.push_back({std::shared_ptr<gchar>(text.release(), GFree{}), std::move(reply)});
        // At most one drain task runs at a time, and that is what keeps the calls in order; a
        // second one could finish parsing a later, shorter message first.
        if (draining_) return;
        draining_ = true;
        runtime::spawn([self = shared_from_this()] { self->drain(); });
    }
    // Main thread: calls still on their way are answered as ended.
    void close() { bridge_ = nullptr; }

private:
    struct Arrival {
        std::shared_ptr<gchar> text;
        std::shared_ptr<PendingReply> reply;
    };

    void drain() {
        for (;;) {
            Arrival arrival;
            {
                std::lock_guard lock(mutex_);
                // The flag is cleared under the same lock that found the queue empty. A push
                // therefore either comes before this test and is taken by this task, or sees the
                // flag down and starts a new one, so no message is left behind.
                if (waiting_.empty()) {
                    draining_ = false;
                    return;
                }
                arrival = std::move(waiting_.front());
                waiting_.pop_front();
            }
            // Parsed without the lock, so a large message does not block the main thread in
            // push(). The raw text is dropped right after, before the parsed value waits for its
            // turn.
            auto parsed = parse_bounded_json(arrival.text.get(), kMaxJsonTextBytes);
            arrival.text.reset();
            // The closure holds the queue itself, so it may run after the bridge is destroyed.
            // bridge_ is read only here, on the main thread, where close() clears it, and so needs
            // no lock.
            runtime::run_on_main([self = shared_from_this(), parsed = std::move(parsed),
                                  reply = std::move(arrival.reply)]() mutable {
                if (!parsed) {
                    reply->answer(false, "invalid command message: " + parsed.error());
                } else if (!self->bridge_) {
                    reply->answer(false, kWindowClosedText);
                } else {
                    self->bridge_->handle_call(std::move(*parsed), reply);
                }
            });
        }
    }

    Bridge* bridge_;  // main thread only
    std::mutex mutex_;
    std::deque<Arrival> waiting_;
    bool draining_ = false;
};

std::string bridge_script(std::string_view label, std::string_view secret,
                          const std::vector<std::string>& momentary_event_prefixes) {
    std::string script = kScriptTemplate;
    auto replace = [&script](std::string_view marker, const std::string& value) {
        // Replaces the first occurrence only and needs the marker to be there: with a position of
        // npos, replace() throws std::out_of_range.
        script.replace(script.find(marker), marker.size(), value);
    };
    replace("@LABEL@", Json(std::string(label)).dump(-1, ' ', true));
    replace("@SECRET@", Json(std::string(secret)).dump());
    replace("@MOMENTARY@", Json(momentary_event_prefixes).dump(-1, ' ', true));
    return script;
}

bool is_app_uri(std::string_view uri) { return uri.starts_with("app://localhost/") || uri == "app://localhost"; }

// The script is installed here already, before a view is attached, and replaced when the first
// load starts.
Bridge::Bridge(App& app, std::string label)
    : app_(app),
      label_(std::move(label)),
      content_manager_(webkit_user_content_manager_new()),
      calls_(std::make_shared<CallQueue>(*this)) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_.get(), kHandlerName,
                                                                           nullptr);
    g_signal_connect(content_manager_.get(), "script-message-with-reply-received::ipc", G_CALLBACK(on_message), this);
    start_new_document();
}

// The queue is closed first, so messages still being parsed find no bridge and are answered as
// closed. The signal handlers carry this object as a raw pointer and have to be disconnected
// before it goes.
Bridge::~Bridge() {
    calls_->close();
    detach();
    g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
    webkit_user_content_manager_unregister_script_message_handler(content_manager_.get(), kHandlerName);
}

// The view is kept as a plain pointer without a reference, so detach() must run before the view is
// destroyed. Until this call, messages are refused and events dropped.
void Bridge::attach(WebKitWebView* view) {
    view_ = view;
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

void Bridge::detach() {
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    view_ = nullptr;
}

// Replaces the secret, after which calls made by the previous document no longer match and are
// refused.
void Bridge::start_new_document() {
    secret_ = random_secret();
    auto script = bridge_script(label_, secret_, app_.context().momentary_event_prefixes);
    // Injected into the top frame only, so embedded frames get no bridge, and at document start,
    // ahead of the page's own scripts.
    auto* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // Without the removal, the scripts of earlier loads would run as well. The oldest would go
    // first and fix window.__MURMO_IPC__, which cannot be redefined, so the page would call with a
    // secret that is out of date.
    webkit_user_content_manager_remove_all_scripts(content_manager_.get());
    webkit_user_content_manager_add_script(content_manager_.get(), user_script);
    webkit_user_script_unref(user_script);
}

// document_committed_ decides where events go: from the start of a load they are held, from its
// commit they are sent directly. After a normal load the finished step usually finds nothing left
// to send.
void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer raw_self) {
    auto* self = static_cast<Bridge*>(raw_self);
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            // Every new document of the main frame starts here, before its start script runs.
            self->start_new_document();
            self->document_committed_ = false;
            break;
        case WEBKIT_LOAD_COMMITTED:
            // In the web process the new document and its start script come before anything
            // sent from now on.
            [[fallthrough]];
        case WEBKIT_LOAD_FINISHED:
            // Finished also ends a load that failed before it committed; the document shown
            // then takes what waited.
            self->document_committed_ = true;
            self->send_held_events();
            break;
        default: break;
    }
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer raw_self) {
    auto* self = static_cast<Bridge*>(raw_self);
    // The address is checked as well as the secret. With no view attached it is null, which leads
    // to the refusal below.
    const char* uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
    // The start script sends each call as one JSON text ending in the document's secret; a
    // message that does not is refused here, before anything reads it.
    GCharOwner text(uri && is_app_uri(uri) && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    if (!text || !ends_with_secret(text.get(), self->secret_)) {
        murmo::log::warn(kTarget, "refused a call in window {} from a page that is not the application's own",
                         self->label_);
        webkit_script_message_reply_return_error_message(reply, kForeignCallerText);
        // TRUE tells WebKit that the reply is taken care of, here at once and on the path below
        // later, through the PendingReply.
        return TRUE;
    }
    self->calls_->push(std::move(text), std::make_shared<PendingReply>(reply, jsc_value_get_context(value)));
    return TRUE;
}

void Bridge::handle_call(Json message, const std::shared_ptr<PendingReply>& pending) {
    // The document may have changed while the message was parsed; only the current one calls.
    auto secret = message.is_object() ? message.find("secret") : message.end();
    // A detached view also ends here, for a message that was parsed while the window was being
    // taken down. The secret is tested before the command is read, so a call from a replaced
    // document has no effect.
    bool from_own_page = view_ && secret != message.end() && secret->is_string() &&
                         same_secret(secret->get_ref<const std::string&>(), secret_);
    if (!from_own_page) {
        pending->answer(false, kForeignCallerText);
        return;
    }
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
        pending->answer(false, "invalid command message");
        return;
    }

    // The hook is taken out before it is called, so it runs once, at the first accepted call, even
    // if it leads to another call.
    if (first_call_) std::exchange(first_call_, nullptr)();

    InvokeRequest request;
    request.command = cmd->get<std::string>();
    // Missing or null arguments leave the request's default, an empty object, in place.
    if (auto args = message.find("args"); args != message.end() && !args->is_null()) request.args = std::move(*args);
    request.window_label = label_;
    murmo::log::trace(kTarget, "{} from {}", request.command, label_);

    // The description is built only when tracing is on, since the request is moved away below. An
    // empty text later means that nothing is to be logged.
    bool traced = murmo::log::enabled(murmo::log::Level::Trace, kTarget);
    auto what = traced ? fmt::format("{} from {}", request.command, label_) : std::string();
    // The resolver owns the pending reply, so dropping it without a call still answers the page,
    // through the destructor. It may be called from another thread: the result is turned into text
    // there, and just the answer goes to the main thread.
    app_.invoke(std::move(request), [pending, what = std::move(what)](Reply result) {
        bool ok = result.has_value();
        if (!what.empty()) murmo::log::trace(kTarget, "{} answered", what);
        std::string text = ok ? result->dump() : std::move(result.error());
        if (runtime::is_main_thread()) {
            pending->answer(ok, text);
        } else {
            runtime::run_on_main([pending, ok, text = std::move(text)] { pending->answer(ok, text); });
        }
    });
}

// Without a view the event is dropped, not held. This queue covers the time before the document
// exists; events that come before a listener does are held by the start script.
void Bridge::dispatch_event(const std::string& event, const std::string& payload_json) {
    if (!view_) return;
    if (document_committed_) {
        send_event(event, payload_json);
    } else {
        hold_event(event, payload_json);
    }
}

void Bridge::hold_event(const std::string& event, const std::string& payload_json) {
    held_events_.push_back({event, payload_json});
    held_bytes_ += event.size() + payload_json.size();
    // held_bytes_ equals the summed sizes of the queued events, so it is zero when the queue is
    // empty and the loop ends. The 257th event pushes out the first, and a single event above the
    // byte limit empties the queue, itself included.
    while (held_events_.size() > kMaxHeldEvents || held_bytes_ > kMaxHeldEventBytes) {
        held_bytes_ -= held_events_.front().event.size() + held_events_.front().payload_json.size();
        held_events_.pop_front();
        // Warns at the first loss only; the count goes on and is reported when the held events are
        // sent.
        if (dropped_events_++ == 0) {
            murmo::log::warn(kTarget, "window {}: more events came before its page started than are kept; "
                                      "the oldest are dropped", label_);
        }
    }
}

void Bridge::send_held_events() {
    if (dropped_events_ > 0) {
        murmo::log::warn(kTarget, "window {}: {} events sent before its page started were dropped", label_,
                         std::exchange(dropped_events_, 0));
    }
    // The queue is taken out whole and the byte count reset before anything is sent, so the next
    // load starts from nothing. The events keep the order they came in.
    auto held = std::exchange(held_events_, {});
    held_bytes_ = 0;
    for (const auto& [event, payload_json] : held) send_event(event, payload_json);
}

// The dictionary's keys become the variables event and payload in kDispatchBody. The payload
// travels as a string of JSON, which the start script parses. No callback is given, so a failure
// in the page is not reported back here.
void Bridge::send_event(const std::string& event, const std::string& payload_json) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "event", "s", event.c_str());
    g_variant_dict_insert(&arguments, "payload", "s", payload_json.c_str());
    webkit_web_view_call_async_javascript_function(view_, kDispatchBody, -1, g_variant_dict_end(&arguments), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
}

}  // namespace murmo::framework::gtk
