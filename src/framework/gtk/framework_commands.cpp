/*
 * Registers the commands by which a page drives a native window, reads the application's identity
 * and sends events. Each handler goes into the app's router under a "plugin:" name with
 * CommandMode::Main, takes its arguments from the CommandContext and returns either JSON or a
 * CommandError. Window commands share one path: the target window is looked up, the action checks
 * its arguments and calls the GtkHostWindow, and the window's result is turned into the reply. The
 * handlers keep no state between calls and reach the app through their context, not through the
 * reference used to register them.
 */
#include "framework/gtk/framework_commands.hpp"

#include <fmt/format.h>

#include "framework/app.hpp"
#include "framework/command_context.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "framework/gtk/host_window.hpp"

namespace murmo::framework::gtk {

namespace {

using WindowAction = std::function<CommandOutcome(GtkHostWindow&, CommandContext&)>;

CommandOutcome window_failure(const std::string& text) { return std::unexpected(CommandError(text)); }

// The calling window is the default target, and a string `label` argument overrides it. A label of
// another type is ignored rather than refused: called from "main", {"label": "settings"} acts on
// settings, while {"label": 5} acts on main.
std::expected<std::shared_ptr<GtkHostWindow>, CommandError> target_window(CommandContext& context) {
    std::string label = context.window_label();
    const auto& args = context.request().args;
    if (auto found = args.find("label"); found != args.end() && found->is_string()) label = found->get<std::string>();
    // The cast gives null both for an unknown label and for a window that is not a GtkHostWindow,
    // so the two cases share one error text.
    auto window = std::dynamic_pointer_cast<GtkHostWindow>(context.app().get_window(label));
    if (!window) return std::unexpected(CommandError(fmt::format("window not found: {}", label)));
    return window;
}

// Accepts integers as well as fractions, so 800 arrives as 800.0, but refuses the string "800"
// instead of converting it. A missing key and a wrong type get different error texts, both tied to
// the key.
std::expected<double, CommandError> number_arg(CommandContext& context, std::string_view key) {
    const auto& args = context.request().args;
    // Arguments that are not an object count as having no such key, so they end in the missing
    // field error.
    auto found = args.is_object() ? args.find(key) : args.end();
    if (found == args.end()) return std::unexpected(context.args().invalid(key, fmt::format("missing field `{}`", key)));
    if (!found->is_number()) return std::unexpected(context.args().invalid(key, invalid_type_text(*found, "f64")));
    return found->get<double>();
}

Json size_json(PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }
Json position_json(PhysicalPosition position) { return {{"x", position.x}, {"y", position.y}}; }

// Having no monitor is a valid answer and becomes null; a failed query never gets here, because
// answer() returns its error first.
Json monitor_json(const std::optional<Monitor>& monitor) {
    if (!monitor) return nullptr;
    return {{"name", monitor->name},
            {"size", size_json(monitor->size)},
            {"position", position_json(monitor->position)},
            {"scaleFactor", monitor->scale_factor}};
}

// Turns a window getter's result into the reply. to_json runs only on success, so the converters
// need not handle errors.
template <class T, class ToJson>
CommandOutcome answer(const WindowResult<T>& result, ToJson to_json) {
    if (!result) return window_failure(result.error());
    return to_json(*result);
}

// The counterpart of answer() for calls that yield no value: success is reported as null.
CommandOutcome done(const WindowResult<void>& result) {
    if (!result) return window_failure(result.error());
    return Json(nullptr);
}

// Generic, so the same converter serves the getters whose values convert to JSON directly, such as
// flags, the title and the scale factor.
auto plain = [](const auto& value) { return Json(value); };

// The window is looked up on each call, not at registration, so commands can be registered before
// any window exists. The name "show" is registered as "plugin:window|show".
void add_window_command(App& app, const std::string& name, WindowAction action) {
    app.router().add("plugin:window|" + name, CommandMode::Main,
                     [action = std::move(action)](CommandContext& context) -> CommandOutcome {
                         auto window = target_window(context);
                         if (!window) return std::unexpected(window.error());
                         // The local shared pointer keeps the window object alive until the action
                         // returns, even if the action makes the app let go of it.
                         return action(**window, context);
                     });
}

// A command whose only argument is the boolean `value`.
void add_switch_command(App& app, const std::string& name,
                        std::function<WindowResult<void>(GtkHostWindow&, bool)> apply) {
    add_window_command(app, name, [apply = std::move(apply)](GtkHostWindow& window, CommandContext& context) {
        auto value = context.args().boolean("value");
        // The explicit CommandOutcome gives both returns the same type, which the lambda needs
        // because it declares no return type.
        if (!value) return CommandOutcome(std::unexpected(value.error()));
        return done(apply(window, *value));
    });
}

void add_window_commands(App& app) {
    add_window_command(app, "show", [](auto& w, auto&) { return done(w.show()); });
    add_window_command(app, "hide", [](auto& w, auto&) { return done(w.hide()); });
    add_window_command(app, "close", [](auto& w, auto&) { return done(w.close()); });
    add_window_command(app, "minimize", [](auto& w, auto&) { return done(w.minimize()); });
    add_window_command(app, "unminimize", [](auto& w, auto&) { return done(w.unminimize()); });
    add_window_command(app, "toggle_maximize", [](auto& w, auto&) { return done(w.toggle_maximize()); });
    // Both names run the same method, so a change to toggle_maximize() affects both commands.
    add_window_command(app, "internal_toggle_maximize", [](auto& w, auto&) { return done(w.toggle_maximize()); });
    add_window_command(app, "center", [](auto& w, auto&) { return done(w.center()); });
    add_window_command(app, "set_focus", [](auto& w, auto&) { return done(w.set_focus()); });
    add_window_command(app, "start_dragging", [](auto& w, auto&) { return done(w.start_dragging()); });

    // Both numbers are checked before the window is touched, so a bad height does not leave a new
    // width behind. Unlike in set_position, the values are passed on unscaled.
    add_window_command(app, "set_size", [](GtkHostWindow& w, CommandContext& context) -> CommandOutcome {
        auto width = number_arg(context, "width");
        if (!width) return std::unexpected(width.error());
        auto height = number_arg(context, "height");
        if (!height) return std::unexpected(height.error());
        return done(w.set_size({*width, *height}));
    });
    add_window_command(app, "set_position", [](GtkHostWindow& w, CommandContext& context) -> CommandOutcome {
        auto x = number_arg(context, "x");
        if (!x) return std::unexpected(x.error());
        auto y = number_arg(context, "y");
        if (!y) return std::unexpected(y.error());
        // The page's coordinates are multiplied by the target window's own scale factor and
        // rounded to whole pixels, halves away from zero: x = 100.5 at factor 1.5 gives 150.75, so
        // 151. If the factor can't be read, the window is not moved.
        auto factor = w.scale_factor();
        if (!factor) return window_failure(factor.error());
        return done(w.set_position({static_cast<std::int32_t>(std::lround(*x * *factor)),
                                    static_cast<std::int32_t>(std::lround(*y * *factor))}));
    });
    add_window_command(app, "start_resize_dragging", [](GtkHostWindow& w, CommandContext& context) -> CommandOutcome {
        auto direction = context.args().string("direction");
        if (!direction) return std::unexpected(direction.error());
        // Only names that resize_edge_from_name knows start a drag; any other is refused with the
        // name quoted in the error.
        auto edge = resize_edge_from_name(*direction);
        if (!edge) return std::unexpected(context.args().invalid("direction", fmt::format("unknown variant `{}`", *direction)));
        return done(w.start_resize_dragging(*edge));
    });

    add_switch_command(app, "set_always_on_top", [](auto& w, bool on) { return w.set_always_on_top(on); });
    add_switch_command(app, "set_focusable", [](auto& w, bool on) { return w.set_focusable(on); });
    add_switch_command(app, "set_ignore_cursor_events", [](auto& w, bool on) { return w.set_ignore_cursor_events(on); });
    add_switch_command(app, "set_resizable", [](auto& w, bool on) { return w.set_resizable(on); });

    add_window_command(app, "is_visible", [](auto& w, auto&) { return answer(w.is_visible(), plain); });
    add_window_command(app, "is_minimized", [](auto& w, auto&) { return answer(w.is_minimized(), plain); });
    add_window_command(app, "is_maximized", [](auto& w, auto&) { return answer(w.is_maximized(), plain); });
    add_window_command(app, "is_focused", [](auto& w, auto&) { return answer(w.is_focused(), plain); });
    add_window_command(app, "is_resizable", [](auto& w, auto&) { return answer(w.is_resizable(), plain); });
    add_window_command(app, "is_decorated", [](auto& w, auto&) { return answer(w.is_decorated(), plain); });
    add_window_command(app, "is_always_on_top", [](auto& w, auto&) { return answer(w.is_always_on_top(), plain); });
    add_window_command(app, "title", [](auto& w, auto&) { return answer(w.title(), plain); });
    add_window_command(app, "scale_factor", [](auto& w, auto&) { return answer(w.scale_factor(), plain); });
    add_window_command(app, "inner_size", [](auto& w, auto&) { return answer(w.inner_size(), size_json); });
    add_window_command(app, "outer_size", [](auto& w, auto&) { return answer(w.outer_size(), size_json); });
    add_window_command(app, "inner_position", [](auto& w, auto&) { return answer(w.inner_position(), position_json); });
    add_window_command(app, "outer_position", [](auto& w, auto&) { return answer(w.outer_position(), position_json); });
    add_window_command(app, "current_monitor", [](auto& w, auto&) { return answer(w.current_monitor(), monitor_json); });
    add_window_command(app, "primary_monitor", [](auto& w, auto&) { return answer(w.primary_monitor(), monitor_json); });
}

void add_app_commands(App& app) {
    auto& router = app.router();
    router.add("plugin:app|version", CommandMode::Main,
               [](CommandContext& context) -> CommandOutcome { return Json(context.app().identity().version); });
    router.add("plugin:app|name", CommandMode::Main,
               [](CommandContext& context) -> CommandOutcome { return Json(context.app().identity().product_name); });
    router.add("plugin:app|identifier", CommandMode::Main,
               [](CommandContext& context) -> CommandOutcome { return Json(context.app().identity().identifier); });
}

void add_event_commands(App& app) {
    auto& router = app.router();
    router.add("plugin:event|emit", CommandMode::Main, [](CommandContext& context) -> CommandOutcome {
        auto event = context.args().string("event");
        if (!event) return std::unexpected(event.error());
        const auto& args = context.request().args;
        // A call without a payload sends null, so the event is emitted either way.
        context.app().emit(*event, args.contains("payload") ? args["payload"] : Json(nullptr));
        return Json(nullptr);
    });
    // The target is checked before the event name, so a call lacking both is told about the
    // target. The null reply does not say whether anything received the event.
    router.add("plugin:event|emit_to", CommandMode::Main, [](CommandContext& context) -> CommandOutcome {
        auto target = context.args().string("target");
        if (!target) return std::unexpected(target.error());
        auto event = context.args().string("event");
        if (!event) return std::unexpected(event.error());
        const auto& args = context.request().args;
        context.app().emit_to(*target, *event, args.contains("payload") ? args["payload"] : Json(nullptr));
        return Json(nullptr);
    });
}

}  // namespace

void register_framework_commands(App& app, GtkBackend&) {
    add_window_commands(app);
    add_app_commands(app);
    add_event_commands(app);
}

}  // namespace murmo::framework::gtk
