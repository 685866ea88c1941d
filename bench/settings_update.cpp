// The settings writes with years of history (10,000 records, 5,000 words), in a temporary
// folder with the in-memory keychain. The update, its measure and the parse are called in
// turn, so that the machine's load weighs on them alike, the append in a loop of its own:
//   update_config         the update a records page sends: the whole history back with one
//                         record changed (here: one new on top), merged and saved;
//   read + write          what that is measured against: the settings file's bytes read,
//                         parsed by the document's reader and saved again (save_config);
//   append_history_record the floating page's append after a dictation: one record put on
//                         top and saved;
//   request parse         what the bridge does with the records page's request text before
//                         the command runs (parse_bounded_json), for scale.
// Prints medians (targets: update_config ≤ 1.1 × read + write, and under 50 ms).
//
//   bench_settings_update [calls, default 20]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <vector>

#include "config/secure/secure_store.hpp"
#include "config/store/store.hpp"
#include "config/types/document_io.hpp"
#include "figures.hpp"
#include "framework/app.hpp"
#include "framework/headless/headless_backend.hpp"
#include "large_document.hpp"
#include "lib/command_table.hpp"
#include "platform/keychain/fake_keychain.hpp"
#include "state/app_state.hpp"
#include "status/status.hpp"

namespace {

using namespace murmo;
using Clock = std::chrono::steady_clock;

double timed(const std::function<void()>& work) {
    auto start = Clock::now();
    work();
    return bench::ms(Clock::now() - start);
}

// Invokes the command as a page would and waits for its reply; false when it failed.
bool invoke(framework::App& app, const std::string& command, Json args) {
    framework::InvokeRequest request;
    request.command = command;
    request.args = std::move(args);
    std::promise<framework::Reply> done;
    app.invoke(std::move(request), [&done](framework::Reply reply) { done.set_value(std::move(reply)); });
    auto reply = done.get_future().get();
    if (!reply) std::fprintf(stderr, "%s failed: %s\n", command.c_str(), reply.error().c_str());
    return reply.has_value();
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(std::filesystem::file_size(path), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

config::HistoryRecord new_record(const std::string& id) {
    config::HistoryRecord record;
    record.id = id;
    record.created_at = "2026-01-01T00:00:00.000Z";
    record.raw_text = "a new dictation";
    record.injected_text = "A new dictation.";
    record.duration_seconds = 2.5;
    return record;
}

}  // namespace

int main(int argc, char** argv) {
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
    if (!config::store::save_config(dir, document)) return 1;

    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::vector<double> update, read_write, append, parse;
    for (int i = 0; i < calls; ++i) {
        // The records page's request: the stored history as it received it, one record added.
        auto records = Json::array({config::to_value(new_record("1767225600000-u" + std::to_string(i)))});
        for (const auto& record : state->config->copy().history.records) records.push_back(config::to_value(record));
        Json patch = {{"history", {{"records", std::move(records)}}}, {"stats", {{"totalCharsRaw", i}}}};
        const std::string request_text = Json{{"cmd", "update_config"}, {"args", {{"partial", patch}}}}.dump();

        bool ok = true;
        update.push_back(timed([&] { ok = invoke(app, "update_config", {{"partial", std::move(patch)}}) && ok; }));
        Result<config::AppConfig> read;  // dropped after the timing, as the update keeps its document
        read_write.push_back(timed([&] {
            read = config::parse_app_config(file_bytes(dir / "config.json"));
            ok = read && config::store::save_config(dir, *read) && ok;
        }));
        read = config::AppConfig{};
        parse.push_back(timed([&] { ok = framework::parse_bounded_json(request_text, framework::kMaxJsonTextBytes) && ok; }));
        if (!ok) return 1;
    }
    // Apart, so that the update and its measure follow the same writes in every build.
    for (int i = 0; i < calls; ++i) {
        bool ok = true;
        append.push_back(timed([&] {
            ok = invoke(app, "append_history_record",
                        {{"record", config::to_value(new_record("1767225600000-a" + std::to_string(i)))}});
        }));
        if (!ok) return 1;
    }
    const double update_ms = bench::median(update);
    const double read_write_ms = bench::median(read_write);
    std::printf("settings writes with %zu history records and %zu words, medians of %d calls (ms)\n",
                state->config->copy().history.records.size(), document.dictionary.words.size(), calls);
    std::printf("  update_config, the whole history with one record added   %7.1f   (target < 50)\n", update_ms);
    std::printf("  read + write of the settings file (parse + save)          %7.1f\n", read_write_ms);
    std::printf("  ratio update_config / (read + write)                      %7.2f   (target ≤ 1.1)\n",
                update_ms / read_write_ms);
    std::printf("  append_history_record, one record                         %7.1f\n", bench::median(append));
    std::printf("  the bridge's parse of the update's request text           %7.1f\n", bench::median(parse));
    std::filesystem::remove_all(dir);
    return 0;
}
