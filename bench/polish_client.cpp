// Figures of the chat-completions client against the fake chat service on 127.0.0.1:
//  1. delta latency: from the server writing one event to the chat:delta event it causes
//     (as for a piece after a quiet spell, which is sent at once);
//  2. event-stream parsing throughput, in memory (framing, and framing plus decoding) and
//     end to end through HTTP;
//  3. the client's own cost per polish request: the whole call against an instant local
//     service, and the in-process work alone (prompt, body, decoding).
//
//   bench_polish_client [deltas, default 2000]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.hpp"
#include "polish/client.hpp"
#include "polish/event_stream.hpp"
#include "polish/prompt.hpp"
#include "polish/wire.hpp"
#include "support/fake_chat_server.hpp"
#include "support/headless_app.hpp"

using Clock = std::chrono::steady_clock;
using murmo::test::FakeChatServer;
namespace polish = murmo::polish;

namespace {

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Summary {
    double median = 0, p90 = 0, p99 = 0, max = 0;
};

Summary summarize(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))]; };
    return {at(0.5), at(0.9), at(0.99), values.back()};
}

// A chunk as OpenAI-compatible services send it (about 180 bytes).
std::string realistic_chunk(std::size_t i) {
    return R"({"id":"chatcmpl-9x8y7z","object":"chat.completion.chunk","created":1765900000,"model":"gpt-4o-mini",)"
           R"("choices":[{"index":0,"delta":{"content":"piece )" +
           std::to_string(i) + R"( 文本"},"logprobs":null,"finish_reason":null}]})";
}

void delta_latency(std::size_t deltas) {
    FakeChatServer server;
    murmo::test::HeadlessApp harness;
    auto live = std::make_shared<murmo::test::LiveStream>();
    server.enqueue(FakeChatServer::live_stream(live));

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Clock::time_point> written, emitted;
    live->on_written([&] {
        std::lock_guard lock(mutex);
        written.push_back(Clock::now());
    });
    harness.app().add_event_observer([&](const auto&, const std::string& event, const murmo::framework::Payload&) {
        if (event != "chat:delta") return;
        {
            std::lock_guard lock(mutex);
            emitted.push_back(Clock::now());
        }
        changed.notify_all();
    });

    // Each event is pushed right after the last one was seen, which the program would gather
    // into the next chat:delta; without gathering, every one goes out as a piece after a
    // quiet spell does in the program. Gathering is measured by bench_chat_stream.
    polish::ClientLimits limits;
    limits.delta_interval = std::chrono::milliseconds(0);
    polish::PolishClient client(server.base_url(), "m", "sk-bench-key", limits);
    std::thread reader([&] {
        auto reply = client.chat_stream(harness.app(), std::nullopt, std::nullopt, {{"user", "hi"}}, nullptr);
        if (!reply) std::fprintf(stderr, "chat_stream failed: %s\n", reply.error().to_string().c_str());
    });
    // One event at a time, the next only once the previous one has been seen: no queueing.
    for (std::size_t i = 0; i < deltas; ++i) {
        live->push(FakeChatServer::event(realistic_chunk(i)));
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return emitted.size() > i; })) {
            std::fprintf(stderr, "delta %zu never arrived\n", i);
            break;
        }
    }
    live->push(FakeChatServer::event("[DONE]"));
    live->close();
    reader.join();

    std::vector<double> latencies;
    for (std::size_t i = 0; i < std::min(written.size(), emitted.size()); ++i) {
        latencies.push_back(micros(emitted[i] - written[i]));
    }
    auto s = summarize(latencies);
    std::printf("delta latency (server write -> chat:delta), %zu deltas: median %.1f us, p90 %.1f us, p99 %.1f us, max %.1f us\n",
                latencies.size(), s.median, s.p90, s.p99, s.max);
}

void parsing_throughput() {
    std::string stream;
    std::size_t events = 0;
    while (stream.size() < (64u << 20)) stream += FakeChatServer::event(realistic_chunk(events++));
    const double megabytes = static_cast<double>(stream.size()) / (1 << 20);
    constexpr std::size_t kPiece = 4096;

    for (bool decode : {false, true}) {
        polish::EventStreamReader reader;
        std::string reply;
        std::size_t payloads = 0;
        const polish::PayloadHandler handler = [&](std::string_view payload) -> murmo::Result<polish::StreamFlow> {
            ++payloads;
            if (decode) {
                auto chunk = polish::decode_stream_chunk(payload);
                if (chunk && !chunk->choices.empty() && chunk->choices[0].delta.content) {
                    reply += *chunk->choices[0].delta.content;
                }
            }
            return polish::StreamFlow::Continue;
        };
        auto start = Clock::now();
        for (std::size_t i = 0; i < stream.size(); i += kPiece) {
            (void)reader.feed(std::string_view(stream).substr(i, kPiece), handler);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("event-stream parsing in memory, %s: %.0f MB in %.3f s = %.0f MB/s (%zu events)\n",
                    decode ? "framing + decoding + accumulating" : "framing only", megabytes, seconds,
                    megabytes / seconds, payloads);
    }

    // Through HTTP and chat_stream. The events carry no text: every chat:delta holds the whole
    // reply so far, and the test backend keeps every event, which a 16 MB reply would turn into
    // gigabytes; the figure is transport, framing and decoding.
    FakeChatServer server;
    murmo::test::HeadlessApp harness;
    std::string quiet;
    for (std::size_t i = 0; quiet.size() < (16u << 20); ++i) {
        quiet += FakeChatServer::event(
            R"({"id":"chatcmpl-9x8y7z","object":"chat.completion.chunk","created":1765900000,"model":"gpt-4o-mini",)"
            R"("choices":[{"index":0,"delta":{"role":"assistant","content":null},"logprobs":null,"finish_reason":null}],"seq":)" +
            std::to_string(i) + "}");
    }
    const auto last_separator = quiet.size() - 2;
    server.enqueue(FakeChatServer::stream(FakeChatServer::cut(quiet, 16384)));
    polish::PolishClient client(server.base_url(), "m", "sk-bench-key");
    auto start = Clock::now();
    auto reply = client.chat_stream(harness.app(), std::nullopt, std::nullopt, {{"user", "hi"}}, nullptr);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double mb = static_cast<double>(last_separator + 2) / (1 << 20);
    std::printf("event stream end to end (HTTP + chat_stream, events without text): %.0f MB in %.3f s = %.0f MB/s (%s)\n", mb,
                seconds, mb / seconds, reply ? "ok" : reply.error().to_string().c_str());
}

void polish_overhead() {
    FakeChatServer server;
    server.set_fallback(FakeChatServer::text("今天天气不错。"));
    polish::PolishClient client(server.base_url(), "m", "sk-bench-key");
    const std::vector<std::string> words = {"murmo", "语音助手（产品）", "Kubernetes", "张三"};
    constexpr int kRounds = 300;
    std::vector<double> whole;
    for (int i = 0; i < kRounds + 20; ++i) {
        auto start = Clock::now();
        auto result = client.polish("今天天气不错我们去公园散步吧", {}, words, std::nullopt, std::nullopt, std::nullopt);
        auto elapsed = micros(Clock::now() - start);
        if (!result) {
            std::fprintf(stderr, "polish failed: %s\n", result.error().to_string().c_str());
            return;
        }
        if (i >= 20) whole.push_back(elapsed);  // after warm-up
    }
    auto s = summarize(whole);
    std::printf("polish call against an instant local service (connect, send, receive, decode), %d calls: median %.0f us, p90 %.0f us, p99 %.0f us\n",
                kRounds, s.median, s.p90, s.p99);

    std::vector<double> in_process;
    const std::string reply = R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":"今天天气不错。"}}]})";
    for (int i = 0; i < 2000; ++i) {
        auto start = Clock::now();
        auto prompt = polish::prompt::build_polish_prompt("", words);
        polish::ChatRequest request{"m", {{"system", std::move(prompt)}, {"user", "<transcription>\n今天\n</transcription>"}}, 0.0f,
                                    polish::ThinkingConfig{"disabled"}};
        auto body = polish::to_json_text(request);
        auto decoded = polish::decode_chat_response(reply);
        in_process.push_back(micros(Clock::now() - start));
        if (body.empty() || !decoded) return;
    }
    auto p = summarize(in_process);
    std::printf("polish in-process work (prompt, request body, reply decoding): median %.1f us, p99 %.1f us\n", p.median,
                p.p99);
}

}  // namespace

int main(int argc, char** argv) {
    // Keep the per-request debug lines out of the figures.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv(murmo::log::kFilterVariable, "warn", 1);
    murmo::log::init_from_environment(false);
    const std::size_t deltas = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
    delta_latency(deltas);
    parsing_throughput();
    polish_overhead();
    return 0;
}
