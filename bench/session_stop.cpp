// Session stop figures, each beside what it cannot be faster than, measured in the same run:
//   1. `stop_session` → the ready event of a dictation recorded from the speech fixture through
//      the real pipeline (Silero, the synthetic recogniser model) and polished by a fake
//      chat-completions service on 127.0.0.1, split into drain and last-segment recognition
//      (stop → the last transcript piece) and polish (last piece → ready); next to it the
//      recogniser's own decode time of a segment as long as that last one, and the fake's
//      answer time to the same polish request made directly. The stop's own share is the
//      whole less those two; it includes the capture thread's 100 ms stop poll.
//   2. `send_chat_message` → its ready event, next to the same streamed answer fetched
//      directly, without tools and with the built-in tools.
//
//   bench_session_stop [runs]

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/secure/secure_store.hpp"
#include "lib/command_table.hpp"
#include "platform/keychain/fake_keychain.hpp"
#include "polish/client.hpp"
#include "session/hooks.hpp"
#include "session/manager.hpp"
#include "session/session_fixtures.hpp"
#include "state/app_state.hpp"
#include "stt/engine.hpp"
#include "support/fake_chat_server.hpp"
#include "support/headless_app.hpp"
#include "tools/chat.hpp"
#include "figures.hpp"

namespace {

using namespace murmo;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test::FakeChatServer;

using murmo::bench::ms;
using murmo::bench::Stats;
using murmo::bench::stats;

void print(const char* what, const Stats& s, const char* note = "") {
    std::printf("  %-50s median %8.2f ms  (min %.2f, max %.2f)  %s\n", what, s.median, s.min, s.max, note);
    std::fflush(stdout);
}

// The moments the benchmark waits for, stamped as the events leave.
class Stamps {
public:
    explicit Stamps(framework::App& app) {
        app.add_event_observer([this](const auto&, const std::string& event, const framework::Payload& payload) {
            std::lock_guard lock(mutex_);
            if (event == "stt:transcript_chunk") {
                last_chunk_ = Clock::now();
                last_chunk_ms_ = payload.value().value("duration_ms", std::uint64_t{0});
            } else if (event == "session:state_changed" && payload.value().value("state", "") == "ready") {
                ready_ = Clock::now();
                changed_.notify_all();
            }
        });
    }
    void reset() {
        std::lock_guard lock(mutex_);
        last_chunk_.reset();
        ready_.reset();
    }
    std::optional<Clock::time_point> wait_ready() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [&] { return ready_.has_value(); });
        return ready_;
    }
    std::optional<Clock::time_point> last_chunk() {
        std::lock_guard lock(mutex_);
        return last_chunk_;
    }
    std::uint64_t last_chunk_ms() {
        std::lock_guard lock(mutex_);
        return last_chunk_ms_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Clock::time_point> last_chunk_;
    std::optional<Clock::time_point> ready_;
    std::uint64_t last_chunk_ms_ = 0;
};

struct Bench {
    test::TempDir dir;
    FakeChatServer server;
    test::HeadlessApp app;
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<test::TrackedHost> host = test::speech_host(1.0);
    Stamps stamps{app.app()};

    Bench() {
        // The credentials look for a sign-in token first; the desktop's keyring plays no part here.
        config::secure::install_keychain(std::make_shared<platform::keychain::FakeKeychain>());
        test::install_models(dir.path());
        auto settings = config::AppConfig::defaults();
        settings.stt.provider = "local";
        settings.ai.use_builtin = false;
        settings.ai.base_url = server.base_url();
        settings.ai.api_key = "k";
        settings.ai.model = "m";
        settings.polish.enabled = true;
        state = state::AppState::create(settings, dir.path());
        app.app().states().manage(state);
        lib::register_commands(app.app());
        session::DesktopHooks hooks;
        hooks.audio_host = [this] { return host; };
        session::set_desktop_hooks(hooks);
    }
    ~Bench() {
        (void)app.call("cancel_session");
        runtime::wait_idle();
        session::set_desktop_hooks({});
    }

    polish::PolishClient client() const { return polish::PolishClient(server.base_url(), "m", "k"); }
};

// The speech fixture's first utterance begins one second in.
std::vector<float> speech_piece(std::uint64_t length_ms) {
    auto audio = test::speech::read_wav(test::speech::two_utterances_wav());
    const std::size_t begin = 16000;
    const std::size_t length = std::min<std::size_t>(length_ms * 16, audio.samples.size() - begin);
    return {audio.samples.begin() + static_cast<std::ptrdiff_t>(begin),
            audio.samples.begin() + static_cast<std::ptrdiff_t>(begin + length)};
}

void bench_stop(Bench& bench, int runs) {
    const Json request = {{"config", {{"mode", "toggle"}, {"enablePolish", true}}}};
    const std::string answer = "你好，世界。";
    std::vector<double> whole, drain, polish, decode, fake, own;
    for (int i = 0; i < runs; ++i) {
        if (!bench.app.call("start_session", request)) return;
        bench.state->pipeline_ready->wait_until([](bool ready) { return ready; }, 30s);
        std::this_thread::sleep_for(2500ms);  // into the first utterance: its segment is still open
        bench.stamps.reset();
        bench.server.enqueue(FakeChatServer::text(answer));
        const auto stopped = Clock::now();
        auto reply = bench.app.call("stop_session");
        auto ready = bench.stamps.wait_ready();
        auto chunk = bench.stamps.last_chunk();
        if (!reply || *reply != Json(answer) || !ready || !chunk || *chunk < stopped) {
            std::printf("  run %d: no ready event or no last piece after the stop\n", i);
            (void)bench.app.call("cancel_session");
            continue;
        }
        const std::string raw = bench.state->transcript->copy();
        (void)bench.app.call("cancel_session");

        // The recogniser's own time for a segment that long, on the same cached engine.
        auto engine = bench.state->stt_engine_cache->copy();
        auto samples = speech_piece(bench.stamps.last_chunk_ms());
        const auto decode_began = Clock::now();
        if (engine) (void)engine->transcribe(samples, 16000);
        const double decode_ms = ms(Clock::now() - decode_began);

        // The fake's answer to the same polish request, asked directly.
        bench.server.enqueue(FakeChatServer::text(answer));
        auto hints = session::dictionary_hint_list(bench.state->config->copy().dictionary.words);
        const auto polish_began = Clock::now();
        (void)bench.client().polish(raw, {}, hints, std::nullopt, std::nullopt, std::nullopt);
        const double fake_ms = ms(Clock::now() - polish_began);

        whole.push_back(ms(*ready - stopped));
        drain.push_back(ms(*chunk - stopped));
        polish.push_back(ms(*ready - *chunk));
        decode.push_back(decode_ms);
        fake.push_back(fake_ms);
        own.push_back(whole.back() - decode_ms - fake_ms);
    }
    print("stop_session -> ready (whole)", stats(whole));
    print("  stop -> last transcript piece (drain, recognition)", stats(drain));
    print("  last piece -> ready (polish)", stats(polish));
    print("recogniser's own decode of that segment", stats(decode));
    print("fake's answer to the polish request, direct", stats(fake));
    print("stop's own share (whole - decode - fake)", stats(own), "(target: < 150 ms, 100 ms poll included)");
}

void bench_chat(Bench& bench, int runs, bool with_tools) {
    const auto registry = with_tools ? bench.state->tool_registry : std::make_shared<tools::ToolRegistry>();
    auto saved = bench.state->tool_registry;
    bench.state->tool_registry = registry;
    std::vector<std::string> payloads;
    for (const char* piece : {"你好", "，", "我是", "助手", "。"}) payloads.push_back(FakeChatServer::content_chunk(piece));
    payloads.push_back("[DONE]");

    std::vector<double> command, direct;
    for (int i = 0; i < runs * 4; ++i) {
        bench.state->chat_history->set({});
        bench.stamps.reset();
        bench.server.enqueue(FakeChatServer::stream_events(payloads));
        const auto asked = Clock::now();
        auto reply = bench.app.call("send_chat_message", {{"text", "你是谁"}}, "chat");
        auto ready = bench.stamps.wait_ready();
        if (!reply || !ready) {
            std::printf("  chat run %d: %s\n", i, reply ? "no ready event" : reply.error().c_str());
            continue;
        }
        if (auto last = bench.state->chat_history->copy(); last.size() != 2 || last[1].content != "你好，我是助手。") {
            std::printf("  chat run %d: the turn did not end with the streamed answer\n", i);
            continue;
        }
        command.push_back(ms(*ready - asked));

        bench.server.enqueue(FakeChatServer::stream_events(payloads));
        const std::vector<session::ChatTurn> turns = {{"user", "你是谁"}};
        const auto began = Clock::now();
        if (with_tools) {
            (void)tools::chat_stream_with_tools(bench.client(), bench.app.app(), std::nullopt, std::nullopt, turns,
                                                registry->definitions(), registry, bench.state->tool_abort,
                                                tools::front_end_confirm(bench.app.app(), bench.state->pending_confirmations),
                                                bench.state->chat_abort_flag);
        } else {
            (void)bench.client().chat_stream(bench.app.app(), std::nullopt, std::nullopt, turns, bench.state->chat_abort_flag);
        }
        direct.push_back(ms(Clock::now() - began));
    }
    bench.state->tool_registry = saved;
    auto asked = stats(command);
    auto fetched = stats(direct);
    print(with_tools ? "send_chat_message -> ready (tools)" : "send_chat_message -> ready (no tools)", asked);
    print("  the same stream fetched directly", fetched);
    std::printf("  %-50s %8.2f ms  (target: < 5 ms)\n", "  difference of the medians", asked.median - fetched.median);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("MURMO_LOG", "murmo=error", 1);
    log::init_from_environment(false);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("== session stop\n");
    Bench bench;
    // The first session loads the recogniser; the measured ones reuse it.
    (void)bench.app.call("start_session", {{"config", {{"mode", "toggle"}, {"enablePolish", false}}}});
    bench.state->pipeline_ready->wait_until([](bool ready) { return ready; }, 30s);
    (void)bench.app.call("cancel_session");
    bench_stop(bench, runs);
    bench_chat(bench, runs, false);
    bench_chat(bench, runs, true);
    return 0;
}
