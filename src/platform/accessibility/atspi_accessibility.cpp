#include "platform/accessibility/atspi_accessibility.hpp"

#include <atspi/atspi.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "runtime/runtime.hpp"

namespace murmo::platform::accessibility {

namespace {

struct Unref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;
using Element = Owned<AtspiAccessible>;

// Drops the error of a call; true when there was one.
bool failed(GError*& error) {
    if (error == nullptr) return false;
    g_error_free(error);
    error = nullptr;
    return true;
}

// How far a search for the focused element walks when an application offers no search of
// its own.
constexpr int kMaxWalkNodes = 4000;
constexpr int kMaxWalkDepth = 48;

constexpr AtspiRole kTextRoles[] = {ATSPI_ROLE_ENTRY,         ATSPI_ROLE_TEXT,          ATSPI_ROLE_PASSWORD_TEXT,
                                    ATSPI_ROLE_PARAGRAPH,     ATSPI_ROLE_DOCUMENT_WEB,  ATSPI_ROLE_DOCUMENT_TEXT,
                                    ATSPI_ROLE_COMBO_BOX,     ATSPI_ROLE_TERMINAL};

bool has_state(AtspiAccessible* element, AtspiStateType state) {
    Owned<AtspiStateSet> states(atspi_accessible_get_state_set(element));
    return states && atspi_state_set_contains(states.get(), state);
}

ElementId identity(AtspiAccessible* element) {
    auto* object = ATSPI_OBJECT(element);
    ElementId id;
    if (object->app != nullptr && object->app->bus_name != nullptr) id.bus_name = object->app->bus_name;
    if (object->path != nullptr) id.path = object->path;
    return id;
}

std::vector<Element> children(AtspiAccessible* parent) {
    std::vector<Element> list;
    GError* error = nullptr;
    int count = atspi_accessible_get_child_count(parent, &error);
    if (failed(error)) return list;
    for (int i = 0; i < count; ++i) {
        Element child(atspi_accessible_get_child_at_index(parent, i, &error));
        if (failed(error) || !child) continue;
        list.push_back(std::move(child));
    }
    return list;
}

Element walk_for_focus(AtspiAccessible* element, int depth, int& budget) {
    if (--budget < 0 || depth > kMaxWalkDepth) return nullptr;
    if (has_state(element, ATSPI_STATE_FOCUSED)) return Element(ATSPI_ACCESSIBLE(g_object_ref(element)));
    for (auto& child : children(element)) {
        if (auto found = walk_for_focus(child.get(), depth + 1, budget)) return found;
    }
    return nullptr;
}

// The focused element inside a window: the application's own search when it offers one
// (one call), else a bounded walk.
Element focused_below(AtspiAccessible* window) {
    if (has_state(window, ATSPI_STATE_FOCUSED)) return Element(ATSPI_ACCESSIBLE(g_object_ref(window)));
    Owned<AtspiCollection> collection(atspi_accessible_get_collection_iface(window));
    if (collection) {
        GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
        AtspiStateType focused = ATSPI_STATE_FOCUSED;
        g_array_append_val(wanted, focused);
        Owned<AtspiStateSet> states(atspi_state_set_new(wanted));
        g_array_free(wanted, TRUE);
        Owned<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                        ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                        nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
        GError* error = nullptr;
        GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(),
                                                       ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
        if (!failed(error) && matches != nullptr) {
            Element found;
            for (guint i = 0; i < matches->len; ++i) {
                auto* match = g_array_index(matches, AtspiAccessible*, i);
                if (!found) {
                    found.reset(match);
                } else {
                    g_object_unref(match);
                }
            }
            g_array_free(matches, TRUE);
            return found;
        }
        if (matches != nullptr) g_array_free(matches, TRUE);
    }
    int budget = kMaxWalkNodes;
    return walk_for_focus(window, 0, budget);
}

// The application of a process among those the desktop lists.
Element application_of(std::int32_t pid) {
    Element desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    for (auto& app : children(desktop.get())) {
        GError* error = nullptr;
        guint app_pid = atspi_accessible_get_process_id(app.get(), &error);
        if (!failed(error) && static_cast<std::int32_t>(app_pid) == pid) return std::move(app);
    }
    return nullptr;
}

// The focused element of the process: in its active window, else in any of its windows.
Element focused_of(std::int32_t pid) {
    auto app = application_of(pid);
    if (!app) return nullptr;
    auto windows = children(app.get());
    std::stable_partition(windows.begin(), windows.end(),
                          [](const Element& window) { return has_state(window.get(), ATSPI_STATE_ACTIVE); });
    for (auto& window : windows) {
        if (auto found = focused_below(window.get())) return found;
    }
    return nullptr;
}

std::optional<FocusedElement> describe(AtspiAccessible* element) {
    GError* error = nullptr;
    AtspiRole role = atspi_accessible_get_role(element, &error);
    if (failed(error)) return std::nullopt;
    FocusedElement focused;
    focused.id = identity(element);
    if (gchar* name = atspi_role_get_name(role)) {
        focused.role = name;
        g_free(name);
    }
    focused.password = role == ATSPI_ROLE_PASSWORD_TEXT;
    for (AtspiRole text_role : kTextRoles) focused.text_role = focused.text_role || role == text_role;
    return focused;
}

// The text interface of an element that may be read: never a password field's.
Owned<AtspiText> readable_text(AtspiAccessible* element) {
    auto described = describe(element);
    if (!described || described->password) return nullptr;
    return Owned<AtspiText>(atspi_accessible_get_text_iface(element));
}

std::optional<std::string> valid_text(gchar* raw) {
    if (raw == nullptr) return std::nullopt;
    std::string text(raw);
    g_free(raw);
    if (!base::is_valid_utf8(text)) return std::nullopt;
    return text;
}

using Executor = std::function<void(std::function<void()>)>;

// A thread with its own main context, where the library's calls and its bus traffic run.
class LayerThread {
public:
    LayerThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        thread_ = std::jthread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }
    ~LayerThread() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    GMainContext* context() const { return context_; }
    void post(std::function<void()> job) {
        auto* boxed = new std::function<void()>(std::move(job));
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::jthread thread_;
};

class AtspiLayer : public Accessibility {
public:
    AtspiLayer(AtspiOptions options, std::shared_ptr<LayerThread> thread)
        : options_(std::move(options)), thread_(std::move(thread)) {}

    std::optional<FocusedElement> focused_element() override {
        return query<FocusedElement>([this]() -> std::optional<FocusedElement> {
            auto element = focused_of_active();
            return element ? describe(element.get()) : std::nullopt;
        });
    }

    std::optional<TextLength> focused_text_length() override {
        return query<TextLength>([this]() -> std::optional<TextLength> {
            auto element = focused_of_active();
            if (!element) return std::nullopt;
            auto text = readable_text(element.get());
            if (!text) return std::nullopt;
            GError* error = nullptr;
            int count = atspi_text_get_character_count(text.get(), &error);
            if (failed(error) || count < 0) return std::nullopt;
            return TextLength{count, identity(element.get())};
        });
    }

    std::optional<TextValue> focused_text() override {
        return query<TextValue>([this]() -> std::optional<TextValue> {
            auto element = focused_of_active();
            if (!element) return std::nullopt;
            auto text = readable_text(element.get());
            if (!text) return std::nullopt;
            GError* error = nullptr;
            int count = atspi_text_get_character_count(text.get(), &error);
            if (failed(error) || count < 0) return std::nullopt;
            auto value = valid_text(atspi_text_get_text(text.get(), 0, count, &error));
            if (failed(error) || !value) return std::nullopt;
            return TextValue{std::move(*value), identity(element.get())};
        });
    }

    std::optional<std::string> selected_text(std::int32_t pid) override {
        return query<std::string>([this, pid]() -> std::optional<std::string> {
            if (!may_ask(pid)) return std::nullopt;
            auto element = focused_of(pid);
            if (!element) return std::nullopt;
            auto text = readable_text(element.get());
            if (!text) return std::nullopt;
            GError* error = nullptr;
            int count = atspi_text_get_n_selections(text.get(), &error);
            if (failed(error) || count < 1) return std::nullopt;
            AtspiRange* range = atspi_text_get_selection(text.get(), 0, &error);
            if (failed(error) || range == nullptr) return std::nullopt;
            auto selected = valid_text(atspi_text_get_text(text.get(), range->start_offset, range->end_offset, &error));
            g_free(range);
            if (failed(error) || !selected || selected->empty()) return std::nullopt;
            return selected;
        });
    }

    // Connects the library (on the layer's thread).
    bool start() {
        if (atspi_init() > 1) return false;
        if (thread_) atspi_set_main_context(thread_->context());
        auto timeout = static_cast<gint>(options_.call_timeout.count());
        atspi_set_timeout(timeout, timeout);
        // The library's cache stays on: the applications' change events keep it current on
        // this thread, and handling them without it would call back into the bus while it
        // is being read, which the bus library does not allow.
        return true;
    }

    void run(std::function<void()> job) {
        if (thread_) {
            thread_->post(std::move(job));
        } else {
            runtime::run_on_main(std::move(job));
        }
    }

private:
    // On the main thread, our own windows would have to answer the thread that asks them.
    bool may_ask(std::int32_t pid) const { return pid > 0 && (thread_ || pid != static_cast<std::int32_t>(::getpid())); }

    Element focused_of_active() {
        auto pid = options_.active_pid ? options_.active_pid() : 0;
        if (!may_ask(pid)) return nullptr;
        return focused_of(pid);
    }

    template <class R>
    std::optional<R> query(std::function<std::optional<R>()> job) {
        auto task = std::make_shared<std::packaged_task<std::optional<R>()>>([this, job = std::move(job)] {
            std::call_once(started_, [this] { started_ok_ = start(); });
            if (!started_ok_) return std::optional<R>();
            return job();
        });
        auto answer = task->get_future();
        run([task] { (*task)(); });
        if (answer.wait_for(options_.query_limit) != std::future_status::ready) return std::nullopt;
        return answer.get();
    }

    AtspiOptions options_;
    std::shared_ptr<LayerThread> thread_;
    std::once_flag started_;
    bool started_ok_ = false;
};

bool has_session_bus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address != nullptr && *address != '\0';
}

}  // namespace

std::expected<std::shared_ptr<Accessibility>, std::string> open_atspi(AtspiOptions options) {
    if (!has_session_bus()) return std::unexpected(std::string("no session bus"));
    return std::make_shared<AtspiLayer>(std::move(options), std::make_shared<LayerThread>());
}

std::expected<std::shared_ptr<Accessibility>, std::string> open_atspi_on_main_thread(AtspiOptions options) {
    if (!has_session_bus()) return std::unexpected(std::string("no session bus"));
    return std::make_shared<AtspiLayer>(std::move(options), nullptr);
}

}  // namespace murmo::platform::accessibility
