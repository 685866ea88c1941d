#pragma once
// One end-to-end run: the folders, the data folder written before the start, the fake
// chat-completions service, the target text field and the real `murmo`, and the log it
// writes. Shared by the end-to-end test and its benchmark.
//
//   <root>/home/murmo.log               the program's log (its HOME)
//   <root>/data/com.murmo.app/          the application data folder
//   <root>/screenshots/                 pictures of the screen

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_chat_server.hpp"
#include "support/line_child.hpp"
#include "support/murmo_child.hpp"

namespace murmo::test::e2e {

inline constexpr const char* kApiKey = "sk-e2e-0123456789";
inline constexpr const char* kTargetTitle = "murmo e2e target";

struct LogLine {
    std::int64_t utc_micros = 0;
    std::string text;  // the whole line
};

// The lines of a log, each with its stamp (0 when the line has none).
std::vector<LogLine> parse_log(const std::string& text);

// The test entry program with its changes reported (the `watch` command).
class TargetEntry {
public:
    TargetEntry();
    bool ready() const { return ready_; }
    pid_t pid() const { return child_.pid(); }

    struct Change {
        std::int64_t utc_micros = 0;
        std::string text;
    };
    // Reads what has been reported so far (waiting at most `wait` for the first line).
    const std::vector<Change>& changes(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    std::string text();  // the latest reported text, "" before any change
    // Empties the entry (its change is reported like any other).
    bool clear();

private:
    bool take(const std::string& line);  // a change report, else false

    LineChild child_;
    bool ready_ = false;
    std::vector<Change> changes_;
};

class Scenario {
public:
    // Empties `root` and writes the data folder, the key in the keyring and the recording.
    explicit Scenario(std::filesystem::path root);
    ~Scenario();  // ends murmo and the entry by their pids

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path app_data() const { return root_ / "data" / "com.murmo.app"; }
    std::filesystem::path screenshots() const { return root_ / "screenshots"; }
    FakeChatServer& server() { return server_; }
    // What went wrong while setting up, "" when nothing.
    const std::string& setup_error() const { return setup_error_; }

    // Starts murmo with this log filter (and these more "NAME=value" entries in its
    // environment) and waits (at most 120 s) until the front end has registered the hotkeys;
    // "" on success, else what is missing.
    std::string start_murmo(const std::string& log_filter = "murmo_lib=debug",
                            std::vector<std::string> extra_environment = {});
    // Starts murmo the same way without waiting for anything; false when it did not start.
    bool launch_murmo(const std::string& log_filter, std::vector<std::string> extra_environment = {});
    // Starts the target entry and waits (at most 20 s) until the window manager has made it
    // the active window; "" on success.
    std::string start_target();
    TargetEntry& target() { return *target_; }
    pid_t murmo_pid() const { return murmo_ ? murmo_->pid() : -1; }

    std::string log_text() const;
    std::vector<LogLine> log_lines() const { return parse_log(log_text()); }
    // The last lines of murmo.log, for failure messages.
    std::string log_tail(std::size_t lines = 40) const;
    // Waits (at most `limit`) until murmo.log has at least `count` lines holding `part`.
    bool wait_for_log(const std::string& part, std::size_t count = 1,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    std::size_t log_count(const std::string& part) const;

    // Ends murmo (SIGTERM, then SIGKILL after 5 s).
    void stop_murmo();
    // Asks murmo to quit as the session does at its end (SIGTERM) and waits at most `limit`:
    // how it ended, nullopt when it did not end in time (it is then killed).
    std::optional<ChildEnd> quit_murmo(std::chrono::seconds limit);

private:
    std::filesystem::path root_;
    FakeChatServer server_;
    std::string setup_error_;
    std::unique_ptr<MurmoChild> murmo_;
    std::unique_ptr<TargetEntry> target_;
};

// The recording the microphone plays: spoken English with a short lead-in and silence well
// past the 3 s hold after it.
std::filesystem::path dictation_recording();

}  // namespace murmo::test::e2e
