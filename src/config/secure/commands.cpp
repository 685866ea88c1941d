#include "config/secure/commands.hpp"

#include <fmt/format.h>

#include "config/secure/secure_store.hpp"
#include "config/secure/write_order.hpp"

namespace murmo::config::secure::commands {

using framework::CommandContext;
using framework::CommandError;
using framework::CommandOutcome;

namespace {

CommandError reserved_name(std::string_view name) {
    return AppError::config(fmt::format("Keychain secret `{}` is reserved and cannot be accessed by this command", name));
}

}  // namespace

CommandOutcome get_api_key(CommandContext& context) {
    auto name = context.args().string("provider");
    if (!name) return std::unexpected(name.error());
    if (is_reserved_secret_name(*name)) return std::unexpected(reserved_name(*name));
    auto value = secure::get_api_key(*name);
    if (!value) return std::unexpected(CommandError(value.error()));
    if (!*value) return Json(nullptr);
    return Json(std::move(**value));
}

CommandOutcome set_api_key(CommandContext& context) {
    auto name = context.args().string("provider");
    if (!name) return std::unexpected(name.error());
    auto value = context.args().string("key");
    if (!value) return std::unexpected(value.error());
    if (is_reserved_secret_name(*name)) return std::unexpected(reserved_name(*name));
    // In the one order of credential writes: a settings update that changed the same key
    // before this call cannot overwrite it afterwards, nor this one a later update.
    auto stored = WriteTurn::take().run([&] { return secure::set_api_key(*name, *value); });
    if (!stored) return std::unexpected(CommandError(stored.error()));
    return Json(nullptr);
}

}  // namespace murmo::config::secure::commands
