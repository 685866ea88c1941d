/*
 * Carries out the shell's commands by looking up the windows labelled "chat" and "floating" and
 * changing their visibility, focus and mouse handling. A window that is absent is no error: the
 * window commands then answer with the same JSON null as on success. Results of the window setters
 * are dropped with (void), so a refusal by the window system does not fail the command either.
 */
#include "lib/shell_commands.hpp"

#include <cmath>

#include "state/app_state.hpp"

namespace murmo::lib {

using framework::CommandContext;
using framework::CommandOutcome;

namespace {

// The chat window takes the focus when it exists; the floating panel otherwise.
std::shared_ptr<framework::Window> chat_or_floating(framework::App& app) {
    if (auto chat = app.get_window("chat")) return chat;
    return app.get_window("floating");
}

}  // namespace

CommandOutcome app_exit(CommandContext& context) {
    context.app().exit(0);
    return Json(nullptr);
}

// Acts as a probe: the answer is true once the AppState can be fetched from the context, and the
// lookup's own error until then.
CommandOutcome app_is_ready(CommandContext& context) {
    auto state = context.state<state::AppState>();
    if (!state) return std::unexpected(state.error());
    return Json(true);
}

// Mouse events are set to pass through before hiding, so showing the panel again has to switch
// that off, as show_floating_noactivate does.
CommandOutcome hide_floating(CommandContext& context) {
    if (auto floating = context.app().get_window("floating")) {
        (void)floating->set_ignore_cursor_events(true);
        (void)floating->hide();
    }
    return Json(nullptr);
}

// Focus is requested last, after the window has been made focusable; show_floating_noactivate and
// floating_deactivate leave it unfocusable.
CommandOutcome floating_activate(CommandContext& context) {
    if (auto window = chat_or_floating(context.app())) {
        (void)window->set_ignore_cursor_events(false);
        (void)window->set_focusable(true);
        (void)window->set_focus();
    }
    return Json(nullptr);
}

CommandOutcome floating_deactivate(CommandContext& context) {
    if (auto window = chat_or_floating(context.app())) (void)window->set_focusable(false);
    return Json(nullptr);
}

CommandOutcome show_floating_noactivate(CommandContext& context) {
    auto floating = context.app().get_window("floating");
    if (!floating) return Json(nullptr);
    // Visibility has to be read before show() changes it. A failed query counts as visible, so in
    // doubt the panel keeps its position.
    auto visible = floating->is_visible();
    bool was_visible = !visible || *visible;
    (void)floating->set_size({120, 40});
    (void)floating->set_ignore_cursor_events(false);
    (void)floating->set_focusable(false);
    (void)floating->show();
    if (was_visible) return Json(nullptr);

    // A panel that appears is placed centred, at 72% of the primary monitor's height; one
    // that was already showing keeps where the user may have put it.
    auto monitor = floating->primary_monitor();
    if (!monitor || !*monitor) return Json(nullptr);
    auto outer = floating->outer_size();
    // Without a measured size, the width requested above stands in.
    std::int32_t width = outer ? static_cast<std::int32_t>(outer->width) : 120;
    const auto& screen = **monitor;
    // The monitor's own offset is added because it need not start at 0,0. With a 1920x1080 monitor
    // at the origin and a width of 120, x is (1920 - 120) / 2 = 900 and y is 777.6 cut to 777.
    std::int32_t x = screen.position.x + (static_cast<std::int32_t>(screen.size.width) - width) / 2;
    std::int32_t y = screen.position.y + static_cast<std::int32_t>(std::trunc(screen.size.height * 0.72));
    (void)floating->set_position({x, y});
    return Json(nullptr);
}

}  // namespace murmo::lib
