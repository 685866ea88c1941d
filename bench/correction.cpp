// Figures of learning from corrections:
//  1. similarity_ratio of two different 4000-character texts (the longest pair compared);
//  2. one whole evaluation of 20 snapshots of 4000 characters (filter, repeats, sampling);
//  3. the judge call's own cost: the whole call against an instant local fake judge, beside
//     a bare POST of the same body to the same server.
//
//   bench_correction [runs, default 30]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/logging.hpp"
#include "base/unicode_text.hpp"
#include "dictionary/judge.hpp"
#include "injection/monitor.hpp"
#include "platform/http/client.hpp"
#include "support/fake_chat_server.hpp"

using Clock = std::chrono::steady_clock;
using murmo::test::FakeChatServer;
namespace judge = murmo::dictionary::judge;
namespace monitor = murmo::injection::monitor;

namespace {

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Summary {
    double median = 0, p90 = 0, max = 0;
};

// Takes a copy, so sorting leaves the caller's samples in order. A quantile is the element at q
// times the count, rounded down and capped at the last index: of 30 samples the median is index 15
// and p90 index 27, while a single sample serves as all three. The list must not be empty.
Summary summarize(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))]; };
    return {at(0.5), at(0.9), values.back()};
}

// Dictation-like text: Chinese characters with some ASCII words and spaces.
std::string dictation_text(std::size_t characters, std::mt19937& random) {
    // "React" counts as five characters and "Git" as three; the others are one each.
    static const std::vector<std::string> pieces = {"我", "在", "用", "写", "前", "端", "的", "了", "是", "代",
                                                    "码", "React", " ", "Git", "，", "。", "a", "b", "c", "x"};
    std::string text;
    std::size_t count = 0;
    while (count < characters) {
        const auto& piece = pieces[random() % pieces.size()];
        const std::size_t length = murmo::base::code_points(piece).size();
        // A piece that would overshoot is dropped and another drawn, so the text ends at exactly
        // the asked length. At 3998 of 4000, "React" would make 4003 and is skipped; the many
        // one-character pieces make sure the loop ends.
        if (count + length > characters) continue;
        text += piece;
        count += length;
    }
    return text;
}

// Changes every tenth character or so: an edit of the text that no longer holds it.
std::string edited(const std::string& text, std::mt19937& random) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Steps by whole characters, judged by the first byte: 3 bytes from 0xE0 up, otherwise 1.
        // This fits the pieces of dictation_text, which are ASCII or three bytes long; text with
        // two- or four-byte characters would be cut in the wrong places.
        std::size_t length = (static_cast<unsigned char>(text[i]) >= 0xE0) ? 3 : 1;
        // One character replaces one, so the length in characters stays the same. The replacement
        // is not among the pieces, so each hit is a real change.
        if (random() % 10 == 0) {
            out += "改";
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

void similarity(int runs, std::mt19937& random) {
    const auto a = dictation_text(4000, random);
    // The generator has moved on since the first text, which is what makes this one different.
    const auto b = dictation_text(4000, random);
    if (murmo::base::code_points(a).size() != 4000 || murmo::base::code_points(b).size() != 4000) {
        std::fprintf(stderr, "texts are not 4000 characters long\n");
    }
    std::vector<double> times;
    float ratio = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        // Kept outside the loop and printed below, so the computed result is used.
        ratio = monitor::similarity_ratio(a, b);
        times.push_back(millis(Clock::now() - start));
    }
    const auto s = summarize(times);
    std::printf("similarity_ratio 4000 x 4000 characters: median %.2f ms, p90 %.2f ms, max %.2f ms (ratio %.3f; target under 40 ms)\n",
                s.median, s.p90, s.max, ratio);
}

void evaluation(int runs, std::mt19937& random) {
    const auto inserted = dictation_text(4000, random);
    std::vector<std::string> snapshots{inserted};
    // Each edit starts again from the inserted text, not from the previous snapshot, so the
    // changes do not pile up. With the untouched text in front, that makes 20 snapshots.
    for (int i = 1; i < 20; ++i) snapshots.push_back(edited(inserted, random));
    std::vector<double> times;
    std::size_t kept = 0;
    // A fifth of the runs, as one round covers all the snapshots, but at least three: 30 runs give
    // 6 rounds and 10 give 3.
    for (int i = 0; i < std::max(3, runs / 5); ++i) {
        const auto start = Clock::now();
        kept = monitor::edits_for_judge(snapshots, inserted).size();
        times.push_back(millis(Clock::now() - start));
    }
    const auto s = summarize(times);
    std::printf("evaluation of 20 snapshots of 4000 characters: median %.1f ms, max %.1f ms (%zu sampled for the judge)\n",
                s.median, s.max, kept);
}

void judge_overhead(int runs) {
    FakeChatServer server;
    // The canned answer holds one word, which is why the check in the loop expects exactly one
    // learned entry.
    server.set_fallback(FakeChatServer::text(R"({"words":[{"word":"React","desc":"前端框架名"}]})"));
    const std::vector<std::string> snapshots = {"我在用 React 写前端"};
    const std::vector<std::string> existing(200, "词典词");

    // The same exchange with nothing of the judge around it.
    murmo::platform::http::Request bare;
    // Addressed to the same server and carrying the same kind of body, built with the judge's own
    // functions before any timing starts. Only sending it is then measured.
    bare.method = "POST";
    bare.url = server.base_url() + "/chat/completions";
    bare.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-bench"}};
    judge::ChatRequest request;
    request.model = "m";
    request.messages = {{"system", std::string(judge::JUDGE_SYSTEM_PROMPT)},
                        {"user", judge::build_user_message("我在用 reakt 写前端", snapshots)}};
    bare.body = judge::to_json_text(request);
    const murmo::platform::http::Client client;

    std::vector<double> whole, plain;
    // Ten times the runs, since a single exchange is short. The two calls alternate, so a slow
    // spell of the machine falls on both and largely cancels in the difference.
    for (int i = 0; i < runs * 10; ++i) {
        auto start = Clock::now();
        auto learned = judge::inner_judge_dictionary(server.base_url(), "m", "sk-bench", "我在用 reakt 写前端", snapshots,
                                                     existing);
        whole.push_back(millis(Clock::now() - start));
        if (!learned || learned->size() != 1) std::fprintf(stderr, "judge call failed\n");
        start = Clock::now();
        auto response = client.send(bare);
        plain.push_back(millis(Clock::now() - start));
        if (!response) std::fprintf(stderr, "bare POST failed\n");
    }
    const auto w = summarize(whole);
    const auto p = summarize(plain);
    std::printf("judge call against the local fake: median %.3f ms, p90 %.3f ms; bare POST of the same body: median %.3f ms, p90 %.3f ms\n",
                w.median, w.p90, p.median, p.p90);
    // Subtracts one median from the other, not pair by pair, so noise can make a very small
    // overhead come out negative.
    std::printf("judge's own overhead (median difference): %.3f ms (target under 2 ms)\n", w.median - p.median);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    // A fixed seed gives the same texts on every run, so figures can be compared. The generator is
    // shared in order: drawing more or fewer numbers in similarity would change the texts that
    // evaluation gets.
    std::mt19937 random(19);
    similarity(runs, random);
    evaluation(runs, random);
    judge_overhead(runs);
    return 0;
}
