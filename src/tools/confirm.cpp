#include "tools/confirm.hpp"

namespace murmo::tools {

namespace {

// A window that cannot be told changes nothing about the wait.
void emit_ignoring_failure(framework::App& app, const std::string& event, const Json& payload) {
    try {
        app.emit(event, payload);
    } catch (const std::exception&) {
    }
}

bool same_owner(const std::shared_ptr<std::promise<bool>>& entry, const std::weak_ptr<std::promise<bool>>& own) {
    return !entry.owner_before(own) && !own.owner_before(entry);
}

}  // namespace

bool confirm_with_user(framework::App& app, const PendingConfirmations& pending, const std::string& call_id,
                       const std::string& tool_name, const std::string& summary, const Json& arguments,
                       std::chrono::milliseconds wait) {
    auto sender = std::make_shared<std::promise<bool>>();
    auto answer = sender->get_future();
    {
        auto map = pending->lock();
        (*map)[call_id] = sender;  // an earlier request with this id is dropped, its waiter refused
    }
    // Only a weak reference is kept to tell the entry apart: the waiter must not hold the
    // sender itself, or a replaced request would never see its channel dropped.
    const std::weak_ptr<std::promise<bool>> own = sender;
    sender.reset();
    // Only after the insertion, so an answer never arrives before its entry.
    emit_ignoring_failure(app, "tool:confirm_request", Json{{"arguments", arguments},
                                          {"arguments_summary", summary},
                                          {"call_id", call_id},
                                          {"tool_name", tool_name}});
    if (answer.wait_for(wait) == std::future_status::ready) {
        try {
            return answer.get();
        } catch (const std::future_error&) {
            // The channel was dropped without an answer: as if the time had run out.
        }
    }
    {
        // The entry goes with its request, unless a newer request under the same id (or an
        // answer) replaced or took it meanwhile.
        auto map = pending->lock();
        if (auto entry = map->find(call_id); entry != map->end() && same_owner(entry->second, own)) {
            map->erase(entry);
        }
    }
    emit_ignoring_failure(app, "tool:confirm_timeout", Json{{"call_id", call_id}});
    return false;
}

ConfirmCallback front_end_confirm(framework::App& app, PendingConfirmations pending, std::chrono::milliseconds wait) {
    return [&app, pending = std::move(pending), wait](const std::string& call_id, const std::string& tool_name,
                                                      const std::string& summary, const Json& arguments) {
        return confirm_with_user(app, pending, call_id, tool_name, summary, arguments, wait);
    };
}

}  // namespace murmo::tools
