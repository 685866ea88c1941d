/*
 * Starts a record-writing child again and again on the same data folder, kills it at a random
 * moment, and checks that every record and undo mark it acknowledged can still be read. Each run's
 * output is parsed into sets that grow over all runs, and the folder is read once at the end. The
 * check goes one way: records written but not yet acknowledged may be there too.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "data_collector/writer.hpp"
#include "support/test_env.hpp"

namespace murmo::data_collector {
namespace {

struct Acknowledged {
    std::set<std::string> sessions;
    std::set<std::string> samples;
    std::set<std::string> undone;

    // Complete lines only: a line cut by the kill was never acknowledged.
    void take(const std::string& output) {
        std::size_t start = 0;
        for (auto end = output.find('\n'); end != std::string::npos; end = output.find('\n', start)) {
            std::string line = output.substr(start, end - start);
            start = end + 1;
            // A line is a kind letter, a space and an ID, so anything under three characters
            // carries no ID.
            if (line.size() < 3) continue;
            auto id = line.substr(2);
            if (line[0] == 'S') sessions.insert(id);
            if (line[0] == 'J') samples.insert(id);
            if (line[0] == 'U') undone.insert(id);
        }
    }
};

// Reads what is there within the wait; false at end of output.
bool read_some(int fd, std::string& out, int wait_ms) {
    pollfd entry{fd, POLLIN, 0};
    // A timeout or an interrupted poll also returns true: the result means that output may still
    // come, not that something was read.
    if (::poll(&entry, 1, wait_ms) <= 0) return true;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    out.append(buffer, static_cast<std::size_t>(got));
    return true;
}

// Runs the appending child until it has acknowledged something (an undo, when `after_undo`),
// lets it go on for a random moment, kills it with SIGKILL and returns everything it
// acknowledged.
std::string run_and_kill(const std::filesystem::path& data, const std::string& tag, bool after_undo,
                         std::mt19937& random) {
    int pipe_fds[2];
    // Close-on-exec drops both pipe ends in the child, leaving it only the copy made as standard
    // output. The parent closes its own write end as well; otherwise the final read would never
    // see the end of output.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::execl(MURMO_APPEND_CHILD, MURMO_APPEND_CHILD, data.c_str(), tag.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string output;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto started = [&] {
        return after_undo ? output.find("U ") != std::string::npos : output.find('\n') != std::string::npos;
    };
    while (!started() && std::chrono::steady_clock::now() < give_up) {
        if (!read_some(pipe_fds[0], output, 100)) break;
    }
    // A delay of up to 60 ms. Reading goes on meanwhile, since a full pipe would block the child's
    // writes and stop its appends.
    const auto kill_at = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 60000);
    while (std::chrono::steady_clock::now() < kill_at) read_some(pipe_fds[0], output, 1);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Lines left in the pipe at the kill were acknowledged too, so they are read up to the end.
    while (read_some(pipe_fds[0], output, 1000)) {
    }
    ::close(pipe_fds[0]);
    // The child exits with its own code when a call fails, so any end other than SIGKILL is an
    // error.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended by itself: " << status;
    return output;
}

TEST(AppendCrashTest, AcknowledgedRecordsAndUndoMarksSurviveSigkill) {
    test::TempDir dir;
    const auto data = dir.path() / "data";
    const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    Acknowledged acked;
    for (int run = 0; run < 40; ++run) {
        // Runs 3, 7 and so on up to 39 wait for an undo, ten of the forty. The run number in the
        // tag keeps IDs distinct in the shared folder.
        acked.take(run_and_kill(data, "r" + std::to_string(run), run % 4 == 3, random));
    }
    // Without these, empty sets would let the loops below pass with nothing checked.
    ASSERT_FALSE(acked.sessions.empty());
    ASSERT_FALSE(acked.undone.empty());

    DataCollector collector(data);
    auto sessions = collector.read_all_sessions();
    ASSERT_TRUE(sessions) << sessions.error();
    std::set<std::string> session_ids;
    for (const auto& s : *sessions) session_ids.insert(s.id);
    for (const auto& id : acked.sessions) EXPECT_TRUE(session_ids.contains(id)) << id;

    auto samples = collector.read_all_judge_samples();
    ASSERT_TRUE(samples) << samples.error();
    std::set<std::string> sample_ids;
    std::set<std::string> marked;
    for (const auto& s : *samples) {
        sample_ids.insert(s.id);
        if (s.user_undone) marked.insert(s.id);
    }
    for (const auto& id : acked.samples) EXPECT_TRUE(sample_ids.contains(id)) << id;
    // The child marks the word "w-..." but acknowledges the sample "j-...", so these IDs match
    // sample IDs.
    for (const auto& id : acked.undone) EXPECT_TRUE(marked.contains(id)) << id;
}

}  // namespace
}  // namespace murmo::data_collector
