// The settings update the front end sends after every dictation: the whole history list
// with one new record, merged into a large document and saved through the store (temporary
// folder, in-memory keychain). Prints milliseconds per call (target: median under 50 ms).
//
//   bench_settings_update [calls, default 20]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <numeric>
#include <vector>

#include "config/secure/secure_store.hpp"
#include "config/types/document_io.hpp"
#include "framework/app.hpp"
#include "framework/headless/headless_backend.hpp"
#include "large_document.hpp"
#include "lib/command_table.hpp"
#include "platform/keychain/fake_keychain.hpp"
#include "state/app_state.hpp"
#include "status/status.hpp"

int main(int argc, char** argv) {
    using namespace murmo;
    using Clock = std::chrono::steady_clock;

    auto dir = std::filesystem::temp_directory_path() / "murmo-bench-settings";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    config::secure::install_keychain(std::make_shared<platform::keychain::FakeKeychain>());
    status::set_grant_probe({[] { return true; }, [] { return true; }});

    framework::App app(std::make_unique<framework::headless::HeadlessBackend>(), {});
    lib::register_commands(app);
    auto document = bench::large_document();
    auto state = state::AppState::create(document, dir);
    app.states().manage(state);

    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        auto records = Json::array();
        for (const auto& record : state->config->copy().history.records) records.push_back(config::to_value(record));
        config::HistoryRecord fresh;
        fresh.id = "1767225600000-new" + std::to_string(i);
        fresh.created_at = "2026-01-01T00:00:00.000Z";
        fresh.raw_text = "a new dictation";
        records.insert(records.begin(), config::to_value(fresh));
        framework::InvokeRequest request;
        request.command = "update_config";
        request.args = {{"partial", {{"history", {{"records", std::move(records)}}}, {"stats", {{"totalCharsRaw", i}}}}}};

        std::promise<framework::Reply> done;
        auto start = Clock::now();
        app.invoke(std::move(request), [&done](framework::Reply reply) { done.set_value(std::move(reply)); });
        auto reply = done.get_future().get();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!reply) {
            std::fprintf(stderr, "update failed: %s\n", reply.error().c_str());
            return 1;
        }
        times.push_back(ms);
    }
    const double mean = std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
    std::ranges::sort(times);
    const double median = times.size() % 2 == 1 ? times[times.size() / 2]
                                                : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    std::printf("update_config with the whole history (%zu records, %zu words): best %.1f ms, median %.1f ms, "
                "mean %.1f ms per call (target: median < 50 ms)\n",
                state->config->copy().history.records.size(), document.dictionary.words.size(), times.front(), median,
                mean);
    std::filesystem::remove_all(dir);
    return 0;
}
