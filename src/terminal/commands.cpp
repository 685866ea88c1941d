/*
 * Each command works on the one session held in the slot, and holds the slot's session lock while
 * touching it. Spawning fills the slot and killing empties it; writing and resizing reach the
 * shell through the descriptors the session owns.
 */
#include "terminal/commands.hpp"

namespace murmo::terminal {

using framework::CommandContext;
using framework::CommandOutcome;

CommandOutcome terminal_spawn(CommandContext& context, const TermHandle& slot,
                              const std::optional<std::filesystem::path>& managed_bin_dir) {
    // Held to the end, so two spawns cannot both start a shell; the session lock is free while the
    // shell starts.
    std::lock_guard serialised(slot->spawn_mutex);
    {
        // The old session ends before anything new is tried, so a failed spawn leaves the
        // slot empty.
        auto session = slot->session.lock();
        session->reset();
    }

    ShellCommand command = shell_command_from_environment();
    augment_path_for_cmd(command, managed_bin_dir);
    auto started = start_session(context.app(), command);
    if (!started) return std::unexpected(framework::CommandError(started.error()));

    auto session = slot->session.lock();
    session->reset();
    session->emplace(std::move(*started));
    return Json(nullptr);
}

CommandOutcome terminal_write(CommandContext& context, const TermHandle& slot) {
    auto data = context.args().byte_list("data");
    if (!data) return std::unexpected(data.error());
    auto session = slot->session.lock();
    // With no session the bytes are dropped and the call still succeeds; malformed arguments fail
    // either way.
    if (!session->has_value()) return Json(nullptr);
    auto writer = (*session)->writer->lock();
    if (auto written = write_all(*writer, *data); !written) {
        return std::unexpected(framework::CommandError(written.error()));
    }
    return Json(nullptr);
}

CommandOutcome terminal_resize(CommandContext& context, const TermHandle& slot) {
    auto cols = context.args().u16("cols");
    if (!cols) return std::unexpected(cols.error());
    auto rows = context.args().u16("rows");
    if (!rows) return std::unexpected(rows.error());
    auto session = slot->session.lock();
    if (!session->has_value()) return Json(nullptr);
    auto master = (*session)->master->lock();
    // Rows come first in PtySize: cols 120 and rows 40 give {40, 120}.
    if (auto resized = resize_pty(*master, PtySize{*rows, *cols}); !resized) {
        return std::unexpected(framework::CommandError(resized.error()));
    }
    return Json(nullptr);
}

CommandOutcome terminal_kill(CommandContext&, const TermHandle& slot) {
    auto session = slot->session.lock();
    // Destroying the session kills the shell and waits for its reader, so no output follows the
    // reply.
    session->reset();
    return Json(nullptr);
}

}  // namespace murmo::terminal
