/*
 * Drives the exchange between the model and the tools for one chat turn. Each round sends the
 * whole message list, streams the reply through a delta sender and gathers tool-call fragments in
 * a list of Assembly entries. When calls were made, they and their results are appended to the
 * request and the next round starts from that longer list. A round without calls ends the turn
 * with its text. Service errors end the turn, while a failed event delivery is only logged.
 */
#include "tools/chat.hpp"

#include <fmt/format.h>

#include "framework/app.hpp"
#include "base/logging.hpp"
#include "polish/prompt.hpp"
#include "polish/wire.hpp"
#include "tools/executor.hpp"

namespace murmo::tools {

namespace {

constexpr std::string_view kTarget = "murmo_lib::polish::client";

// One tool call as its fragments arrive.
struct Assembly {
    std::string id;
    std::string name;
    std::string arguments;
};

// Events only inform the interface, so an exception from a listener must not break off a turn
// whose tools may already have run.
void emit_ignoring_failure(framework::App& app, const std::string& event, const Json& payload) {
    try {
        app.emit(event, payload);
    } catch (const std::exception& error) {
        log::debug(kTarget, "{} not delivered: {}", event, error.what());
    }
}

// Folds one streamed chunk into the round's text and tool-call entries.
VoidResult take_chunk(const polish::ChatStreamChunk& chunk, polish::ChatDeltaSender& deltas,
                      std::vector<Assembly>& calls) {
    for (const auto& choice : chunk.choices) {
        const auto& delta = choice.delta;
        if (delta.content && !delta.content->empty()) deltas.append(*delta.content);
        if (!delta.tool_calls) continue;
        for (const auto& fragment : *delta.tool_calls) {
            // Accepts 0 to 127. The list below grows up to the index, so a first fragment with
            // index 2 creates entries 0, 1 and 2; entries that never receive an id are dropped
            // after the stream.
            if (fragment.index >= kMaxToolCallIndex) continue;
            while (calls.size() <= fragment.index) calls.emplace_back();
            auto& entry = calls[fragment.index];
            // An id or name replaces the earlier value, while arguments are appended, because the
            // service sends them in pieces: {"a" followed by :1} gives {"a":1}.
            if (fragment.id) entry.id = *fragment.id;
            if (!fragment.function) continue;
            if (fragment.function->name) entry.name = *fragment.function->name;
            if (fragment.function->arguments) {
                // Checked before appending, so the stored text never passes the limit. The error
                // stops the stream and fails the turn.
                if (entry.arguments.size() + fragment.function->arguments->size() > kMaxToolArgumentsBytes) {
                    return fail(AppError::polish(
                        fmt::format("stream error: tool call arguments exceed {} bytes", kMaxToolArgumentsBytes)));
                }
                entry.arguments += *fragment.function->arguments;
            }
        }
    }
    return {};
}

// A result carries only the call id, so the name for the event is looked up among the round's
// calls.
std::string tool_name_of(const std::vector<ToolCall>& calls, const std::string& id) {
    for (const auto& call : calls) {
        if (call.id == id) return call.function.name;
    }
    return "unknown";
}

}  // namespace

Result<std::string> chat_stream_with_tools(const polish::PolishClient& client, framework::App& app,
                                           const std::optional<std::string>& context_hint,
                                           const std::optional<std::string>& memory_hint,
                                           const std::vector<session::ChatTurn>& history,
                                           const std::vector<ToolDefinition>& tool_definitions,
                                           std::shared_ptr<ToolRegistry> registry,
                                           std::shared_ptr<runtime::Notify> tool_abort, const ConfirmCallback& confirm,
                                           const polish::AbortFlag& abort_flag) {
    polish::ChatStreamToolsRequest request;
    request.model = client.model();
    request.messages.push_back({polish::ChatMessageV2::Text{
        "system", polish::append_sections(std::string(polish::prompt::TOOL_CHAT_SYSTEM_PROMPT),
                                          {&context_hint, &memory_hint})}});
    for (const auto& turn : history) request.messages.push_back({polish::ChatMessageV2::Text{turn.role, turn.content}});
    request.temperature = 0.7f;
    request.stream = true;
    for (const auto& definition : tool_definitions) request.tools.push_back(to_json(definition).dump());
    // Set only when tools are offered, so a request without tools carries no tool choice.
    if (!tool_definitions.empty()) request.tool_choice = "auto";

    // One executor serves all rounds. The registry and the abort signal are moved into it, so the
    // parameters must not be used after this line.
    const ToolExecutor executor(std::move(registry), std::move(tool_abort));
    std::string final_reply;
    for (int round = 0; round < kMaxToolRounds; ++round) {
        log::debug(kTarget, "chat_stream_with_tools round {}: model={}, tools_count={}, messages_count={}", round,
                   client.model(), tool_definitions.size(), request.messages.size());
        // The accumulated text starts empty again in every round.
        auto deltas = polish::chat_delta_sender(app, client.limits());
        // Fresh for each round, since call indexes start over with every reply.
        std::vector<Assembly> assembly;
        auto streamed = client.stream_request(
            polish::to_json_text(request), abort_flag, "chat_stream_with_tools: aborted by user",
            [&](std::string_view payload) -> Result<polish::StreamFlow> {
                // "[DONE]" does not end the round: only the end of the byte stream does.
                if (payload == "[DONE]") return polish::StreamFlow::Continue;
                auto chunk = polish::decode_stream_chunk(payload);
                // A payload that does not decode is skipped, so one odd event does not cost the
                // rest of the reply.
                if (!chunk) return polish::StreamFlow::Continue;
                if (auto taken = take_chunk(*chunk, deltas, assembly); !taken) return fail(taken.error());
                return polish::StreamFlow::Continue;
            });
        // The round's text is shown whole before its tools are announced, or the call fails.
        deltas.finish();
        if (!streamed) return fail(std::move(streamed.error()));
        const std::string round_text = deltas.text();
        log::debug(kTarget, "chat_stream_with_tools: content_len={}, tool_calls_count={}", round_text.size(),
                   assembly.size());

        std::vector<ToolCall> calls;
        for (auto& entry : assembly) {
            // Without an id no result could be matched to the call, so the entry is left out. If
            // no other call remains, the round counts as the final answer.
            if (entry.id.empty()) continue;
            calls.push_back({std::move(entry.id), "function", {std::move(entry.name), std::move(entry.arguments)}});
        }
        if (calls.empty()) return round_text;

        polish::ChatMessageV2::AssistantCalls assistant;
        if (!round_text.empty()) assistant.content = round_text;
        for (const auto& call : calls) {
            assistant.tool_calls.push_back({call.id, "function", {call.function.name, call.function.arguments}});
        }
        // The assistant message with the calls must come before the tool outputs, because each
        // output refers to a call id listed there.
        request.messages.push_back({std::move(assistant)});

        for (const auto& call : calls) {
            emit_ignoring_failure(app, "tool:executing", Json{{"call_id", call.id}, {"tool_name", call.function.name}});
        }
        auto results = executor.execute_batch(calls, confirm);
        for (const auto& result : results) {
            emit_ignoring_failure(app, "tool:result",
                                  Json{{"output", result.output},
                                       {"success", result.success},
                                       {"tool_call_id", result.tool_call_id},
                                       {"tool_name", tool_name_of(calls, result.tool_call_id)}});
        }
        // Every result goes back to the model, failed ones included, so it can react to the error
        // text in the next round.
        for (const auto& result : results) {
            request.messages.push_back({polish::ChatMessageV2::ToolOutput{"tool", result.tool_call_id, result.output}});
        }
    }
    // Reached only when the last allowed round still called tools. The texts of earlier rounds
    // were streamed but are not returned.
    return final_reply;
}

}  // namespace murmo::tools
