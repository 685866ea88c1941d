// A process that writes collected records as fast as it can until it is killed: three
// threads append judge samples and sessions (Chinese text, lines of several kilobytes, so
// appends cross page boundaries) while a fourth marks acknowledged samples as undone.
// Each line on standard output acknowledges a call that returned: "S <id>", "J <id>" or
// "U <id>".
//
//   data_collector_append_child <data dir> <run tag>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "data_collector/writer.hpp"

using namespace murmo::data_collector;

namespace {

std::mutex acked_mutex;
std::vector<std::string> acked_samples;

// One write per line: the pipe keeps short lines whole.
void acknowledge(char kind, const std::string& id) {
    std::string line = std::string(1, kind) + " " + id + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) std::_Exit(3);
}

std::string chinese_text(std::mt19937& random, std::size_t shortest, std::size_t spread) {
    static const std::string pieces[] = {"今天下午开会", "讨论语音输入", "请把文件发给我", "好的，没问题", "，"};
    std::string text;
    const std::size_t target = shortest + random() % spread;
    while (text.size() < target) text += pieces[random() % 5];
    return text;
}

void append_loop(DataCollector& collector, const std::string& tag, int thread_index) {
    std::mt19937 random(static_cast<unsigned>(thread_index * 7919 + ::getpid()));
    for (int i = 0;; ++i) {
        const std::string id = tag + "-" + std::to_string(thread_index) + "-" + std::to_string(i);
        JudgeSample sample;
        sample.id = "j-" + id;
        sample.timestamp = record_timestamp();
        sample.injected_text = chinese_text(random, 100, 2000);
        sample.edit_snapshots = {sample.injected_text};
        sample.accepted_words = {"w-" + id};
        if (!collector.record_judge_sample(sample)) std::_Exit(4);
        acknowledge('J', sample.id);
        {
            std::lock_guard lock(acked_mutex);
            acked_samples.push_back(id);
        }
        SessionRecord session;
        session.id = "s-" + id;
        session.timestamp = record_timestamp();
        session.stt_provider = "sensevoice";
        session.mode = "dictation";
        session.raw_text = chinese_text(random, 1500, 7000);
        session.polished_text = session.raw_text;
        session.final_text = session.raw_text;
        if (!collector.record_session(session)) std::_Exit(4);
        acknowledge('S', session.id);
    }
}

void undo_loop(DataCollector& collector) {
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    for (;;) {
        std::string id;
        {
            std::lock_guard lock(acked_mutex);
            if (!acked_samples.empty()) id = acked_samples[random() % acked_samples.size()];
        }
        if (id.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (!collector.mark_undo({"w-" + id})) std::_Exit(5);
        acknowledge('U', "j-" + id);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: data_collector_append_child <data dir> <run tag>\n");
        return 2;
    }
    DataCollector collector(argv[1]);
    const std::string tag = argv[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back(append_loop, std::ref(collector), tag, t);
    threads.emplace_back(undo_loop, std::ref(collector));
    // Never outlive a parent that forgot it.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::_Exit(0);
}
