// Figures of the collected records and their sync:
//  1. record_session: median and p99 of one append over 10,000 sessions, beside a bare
//     write() of the same lines to an open file;
//  2. a sync run with nothing new (all three phases) over 20,000 session lines, 10,000
//     history entries and 5,000 dictionary words against the local fake backend (target
//     under 150 ms), beside read_all_sessions of that file alone.
//
//   bench_data_sync [runs, default 10]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/logging.hpp"
#include "config/secure/secure_store.hpp"
#include "data_collector/uploader.hpp"
#include "platform/keychain/fake_keychain.hpp"
#include "support/fake_backend.hpp"
#include "support/test_env.hpp"

using Clock = std::chrono::steady_clock;
namespace dc = murmo::data_collector;

namespace {

// The double-based duration keeps fractions of a microsecond, which short appends need; the sync
// bench divides the result by 1000 to get milliseconds.
double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The fields carry the unit of the values passed in: microseconds from appends, milliseconds from
// sync_with_nothing_new.
struct Summary {
    double median = 0, p99 = 0, max = 0;
};

// Takes its values by copy, so sorting leaves the caller's vector in run order. The input must not
// be empty: size() - 1 would wrap around and back() would have no element to return.
Summary summarize(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        // Picks an element by rank without interpolating: with 10 values, q = 0.5 gives index 5,
        // the sixth smallest. The clamp keeps the index inside the vector should q reach 1.
        return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
    };
    return {at(0.5), at(0.99), values.back()};
}

// A dictation of ordinary length (about 400 bytes of JSON).
dc::SessionRecord session(int i) {
    dc::SessionRecord record;
    // Adding i to a 12-digit base keeps the last group at 12 digits and makes the id unique for
    // each i: session(19999) ends in 100000019999.
    record.id = "3f1c2a9e-8b7d-4c6e-9f0a-" + std::to_string(100000000000 + i);
    record.timestamp = dc::record_timestamp();
    record.duration_seconds = 4.25;
    record.stt_provider = "sensevoice";
    record.mode = "dictation";
    record.raw_text = "嗯今天下午三点我们开个会讨论一下语音输入的事情";
    record.polished_text = "今天下午三点我们开个会，讨论一下语音输入的事情。";
    record.final_text = record.polished_text;
    record.injection_success = true;
    record.dictionary_hit_count = 1;
    record.dictionary_hits = {"语音输入"};
    record.hotwords = {"语音输入", "murmo", "开会"};
    record.polish_enabled = true;
    return record;
}

void appends() {
    murmo::test::TempDir dir;
    dc::DataCollector collector(dir.path() / "data");
    constexpr int kCount = 10'000;
    std::vector<double> recorded;
    recorded.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
        // The record is built before the clock starts, so only the append is timed.
        const auto record = session(i);
        const auto start = Clock::now();
        if (!collector.record_session(record)) std::abort();
        recorded.push_back(micros(Clock::now() - start));
    }

    std::vector<std::string> lines;
    // Serialized ahead of the timed loop, so the bare figure holds no JSON work.
    for (int i = 0; i < kCount; ++i) lines.push_back(dc::to_json_text(session(i)) + "\n");
    const auto bare_path = dir.path() / "bare.jsonl";
    const int fd = ::open(bare_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::vector<double> bare;
    bare.reserve(kCount);
    for (const auto& line : lines) {
        const auto start = Clock::now();
        // A short write counts as a failure. A failed open is caught here too, since writing to
        // descriptor -1 returns -1.
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
        bare.push_back(micros(Clock::now() - start));
    }
    ::close(fd);

    const auto r = summarize(recorded);
    const auto b = summarize(bare);
    std::printf("record_session (%d appends): median %.1f us, p99 %.1f us, max %.1f us\n", kCount, r.median, r.p99,
                r.max);
    std::printf("bare write of the same lines:  median %.1f us, p99 %.1f us, max %.1f us\n", b.median, b.p99, b.max);
}

murmo::config::AppConfig large_settings() {
    auto settings = murmo::config::AppConfig::defaults();
    settings.general.cloud_sync_enabled = true;
    settings.auth.user = murmo::config::UserSummary{"u-1", "name", "a@b.c", std::nullopt, std::nullopt};
    settings.auth.expires_at = 4'000'000'000;
    for (int i = 0; i < 10'000; ++i) {
        murmo::config::HistoryRecord entry;
        entry.id = "h-" + std::to_string(i);
        entry.created_at = "2026-01-02T03:04:05Z";
        entry.raw_text = "嗯今天下午三点我们开个会讨论一下语音输入的事情";
        entry.polished_text = "今天下午三点我们开个会，讨论一下语音输入的事情。";
        // Dereferences the optional filled on the line before, so that assignment has to stay
        // ahead of this one.
        entry.injected_text = *entry.polished_text;
        entry.duration_seconds = 4.25;
        // Marks every 17th entry starting with 0, which makes 589 of the 10,000.
        entry.poor_quality = i % 17 == 0;
        settings.history.records.push_back(std::move(entry));
    }
    for (int i = 0; i < 5'000; ++i) {
        // The last field cycles through 0 to 8, so the words don't all carry the same number.
        settings.dictionary.words.push_back({"w-" + std::to_string(i), "词" + std::to_string(i), "auto", std::nullopt,
                                             static_cast<std::uint32_t>(i % 9)});
    }
    return settings;
}

// Fills a fresh folder, syncs once untimed to bring the backend up to date, then times repeated
// runs with the same settings, folder and collector. Changing any of these between runs could give
// a measured run something to send.
void sync_with_nothing_new(int runs) {
    murmo::test::TempDir dir;
    const auto data = dir.path() / "data";
    auto collector = std::make_shared<dc::DataCollector>(data);
    for (int i = 0; i < 20'000; ++i) {
        if (!collector->record_session(session(i))) std::abort();
    }
    const auto settings = large_settings();
    murmo::test::FakeBackend backend;
    // The first run sends everything; the ones measured find nothing new.
    dc::uploader::try_sync_if_logged_in(settings, data, backend.base_url(), collector);
    // The full first sync makes two requests to the upload path. A different count means the
    // measured runs would not start from the intended state.
    if (backend.requests_to(murmo::test::FakeBackend::kUploadPath).size() != 2) {
        std::fprintf(stderr, "the first run did not upload\n");
        std::exit(1);
    }

    std::vector<double> run_ms;
    std::vector<double> read_ms;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        dc::uploader::try_sync_if_logged_in(settings, data, backend.base_url(), collector);
        run_ms.push_back(micros(Clock::now() - start) / 1000.0);
        // The read is timed right after each sync, so both figures come from similar machine load.
        // Its result is checked only once the time is taken.
        start = Clock::now();
        auto sessions = collector->read_all_sessions();
        read_ms.push_back(micros(Clock::now() - start) / 1000.0);
        if (!sessions || sessions->size() != 20'000) std::abort();
    }
    // The backend's count is cumulative, so still finding two proves that no measured run made an
    // upload request.
    if (backend.requests_to(murmo::test::FakeBackend::kUploadPath).size() != 2) {
        std::fprintf(stderr, "a measured run uploaded something\n");
        std::exit(1);
    }
    const auto r = summarize(run_ms);
    const auto s = summarize(read_ms);
    std::printf(
        "sync run, nothing new (20000 sessions, 10000 history, 5000 words; %d runs): median %.1f ms, max %.1f "
        "ms (target < 150 ms)\n",
        runs, r.median, r.max);
    std::printf("read_all_sessions of that file alone: median %.1f ms, max %.1f ms\n", s.median, s.max);
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number; the floor of 1 then leaves summarize at least
    // one value.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    murmo::test::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("MURMO_LOG", "error", 1);
    murmo::log::init_from_environment(false);
    // Must come before set_api_key, so that the bench token goes into the fake keychain.
    murmo::config::secure::install_keychain(std::make_shared<murmo::platform::keychain::FakeKeychain>());
    murmo::config::secure::init_keychain_scope("com.murmo.app");
    if (!murmo::config::secure::set_api_key(murmo::config::secure::OAUTH_ACCESS_TOKEN, "bench-token")) return 1;

    // Works in its own temporary folder, so its 10,000 records don't add to the 20,000 that the
    // sync bench expects.
    appends();
    sync_with_nothing_new(runs);
    return 0;
}
