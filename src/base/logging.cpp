/*
 * Filters, formats and writes log lines through one process-wide pipeline of filter, colour choice
 * and output descriptors. A call first asks the filter under a shared lock, then takes the lock
 * again to format the line and write it to each output. Set-up builds a complete new pipeline
 * aside and swaps it in under the exclusive lock, so a line sees either the old settings or the
 * new ones. Logging also works before set-up, with the defaults of Pipeline.
 */
#include "base/logging.hpp"

#include "base/atomic_file.hpp"
#include "base/text.hpp"
#include "runtime/never_destroyed.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <shared_mutex>

namespace murmo::log {

namespace {

// These defaults hold until init_from_environment replaces them: targets starting with "murmo"
// from Debug up, without colour, to standard error.
struct Pipeline {
    Filter filter{{"murmo", Level::Debug}};
    bool colour = false;
    std::vector<int> outputs{STDERR_FILENO};
};

// Never destroyed: background threads may still log while the process exits.
struct LogState {
    // Loggers share this lock and set-up takes it alone, which keeps the descriptors open while a
    // line is being written.
    std::shared_mutex pipeline_mutex;
    Pipeline pipeline;
    // Keeps lines from different threads from mixing, since one line may need several writes. It
    // is taken after pipeline_mutex, and that order must stay.
    std::mutex write_mutex;
};

LogState& log_state() {
    static runtime::NeverDestroyed<LogState> state;
    return state.get();
}

std::optional<Level> parse_level(std::string_view text) {
    std::string lower(text);
    // The unsigned char matters: std::tolower is undefined for negative values, which a plain char
    // can hold for bytes above 127.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "trace") return Level::Trace;
    if (lower == "debug") return Level::Debug;
    if (lower == "info") return Level::Info;
    if (lower == "warn") return Level::Warn;
    if (lower == "error") return Level::Error;
    return std::nullopt;
}

bool is_valid_target(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](unsigned char c) { return std::isalnum(c) || c == '_' || c == ':' || c == '-'; });
}

// INFO and WARN carry a leading space so that each level is five characters wide and the targets
// line up.
std::string_view level_field(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return " INFO";
        case Level::Warn: return " WARN";
        case Level::Error: return "ERROR";
    }
    return "";
}

std::string_view level_colour(Level level) {
    switch (level) {
        case Level::Trace: return "\x1b[35m";
        case Level::Debug: return "\x1b[34m";
        case Level::Info: return "\x1b[32m";
        case Level::Warn: return "\x1b[33m";
        case Level::Error: return "\x1b[31m";
    }
    return "";
}

// Opens the log file without following a link planted at its path, accepts only a regular
// file of our own, and only then empties it: the fallback path lives in a shared folder.
int open_log_file(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO at this path. O_TRUNC is left out on
    // purpose of order: the file is emptied only after the checks on the open descriptor below.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_APPEND, 0600);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid() || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    // Non-blocking mode was needed just for the open; log writes go back to blocking.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Colour is on when NO_COLOR is unset or empty, and also when its value is not valid UTF-8; any
// other value turns it off.
bool colour_from_environment() {
    const char* value = std::getenv("NO_COLOR");
    if (value == nullptr || *value == '\0') return true;
    return !base::is_valid_utf8(value);
}

}  // namespace

std::optional<Filter> parse_filter(std::string_view text) {
    Filter filter;
    std::size_t start = 0;
    // The bound includes text.size() so that the part after a final comma is visited too. For
    // "info," the second round starts at 5 and finds an empty part, which is skipped; start then
    // becomes 6 and the loop ends.
    while (start <= text.size()) {
        auto end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        auto part = text.substr(start, end - start);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        if (!part.empty()) {
            auto equals = part.find('=');
            if (equals == std::string_view::npos) {
                // Without '=', "off" and the level names are tried before targets, so "info" sets
                // a level for all targets and cannot name one. The empty target is a prefix of
                // each target and, being shortest, yields to any longer match.
                if (part == "off") {
                    filter.push_back({"", std::nullopt});
                } else if (auto level = parse_level(part)) {
                    filter.push_back({"", level});
                } else if (is_valid_target(part)) {
                    // A target alone lets all its levels through, as Trace is the lowest.
                    filter.push_back({std::string(part), Level::Trace});
                } else {
                    return std::nullopt;
                }
            } else {
                auto target = part.substr(0, equals);
                auto level_text = part.substr(equals + 1);
                if (!is_valid_target(target)) return std::nullopt;
                if (level_text == "off") {
                    filter.push_back({std::string(target), std::nullopt});
                } else if (auto level = parse_level(level_text)) {
                    filter.push_back({std::string(target), level});
                } else {
                    return std::nullopt;
                }
            }
        }
        start = end + 1;
    }
    // Text with nothing but commas and spaces counts as bad, so the caller keeps its default
    // instead of a filter that would block everything.
    if (filter.empty()) return std::nullopt;
    return filter;
}

bool filter_allows(const Filter& filter, Level level, std::string_view target) {
    // The most specific directive (longest matching target prefix) decides.
    const Directive* best = nullptr;
    for (const auto& directive : filter) {
        if (!target.starts_with(directive.target)) continue;
        // With equal lengths the later directive wins. For "murmo=debug,murmo_lib=warn" and target
        // "murmo_lib::config", both match with lengths 5 and 9; the second decides, so an Info
        // line is dropped. The match is on plain text, which is why "murmo" also covers
        // "murmo_lib".
        if (best == nullptr || directive.target.size() >= best->target.size()) best = &directive;
    }
    if (best == nullptr || !best->level) return false;
    // Relies on the enum running from Trace up to Error.
    return level >= *best->level;
}

std::string format_line(std::string_view timestamp, Level level, std::string_view target, std::string_view message,
                        const Fields& fields, bool colour) {
    std::string line;
    // The 48 extra bytes leave room for the level, separators and colour codes; fields may still
    // make the string grow.
    line.reserve(timestamp.size() + target.size() + message.size() + 48);
    if (colour) {
        line += "\x1b[2m";
        line += timestamp;
        line += "\x1b[0m ";
        line += level_colour(level);
        line += level_field(level);
        line += "\x1b[0m \x1b[2m";
        line += target;
        line += ":\x1b[0m ";
    } else {
        line += timestamp;
        line += ' ';
        line += level_field(level);
        line += ' ';
        line += target;
        line += ": ";
    }
    line += message;
    for (const auto& [name, value] : fields) {
        line += ' ';
        if (colour) line += "\x1b[3m";
        line += name;
        if (colour) line += "\x1b[0m\x1b[2m";
        line += '=';
        if (colour) line += "\x1b[0m";
        line += value;
    }
    line += '\n';
    return line;
}

std::string utc_timestamp_now() {
    using namespace std::chrono;
    auto now = system_clock::now();
    auto seconds = time_point_cast<std::chrono::seconds>(now);
    // What is left after cutting to whole seconds, so it stays within the six digits printed
    // below.
    auto micros = duration_cast<microseconds>(now - seconds).count();
    std::time_t t = system_clock::to_time_t(seconds);
    std::tm utc{};
    if (::gmtime_r(&t, &utc) == nullptr) return "<unknown time>";
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, micros);
}

// "/home/a" and "/home/a/" both give "/home/a/murmo.log". An empty HOME gives a relative name, so
// the file lands in the working folder.
std::string log_file_path() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !base::is_valid_utf8(home)) return "/tmp/murmo.log";
    std::string path(home);
    if (path.empty()) return "murmo.log";
    if (path.back() != '/') path += '/';
    return path + "murmo.log";
}

Setup init_from_environment(bool fallback_to_stdout) {
    Setup setup{log_file_path(), false};
    int fd = open_log_file(setup.log_path);
    Pipeline next;
    next.filter = *parse_filter(kDefaultDirective);
    if (const char* directives = std::getenv(kFilterVariable)) {
        // A filter that does not parse is ignored as a whole, and the default set above stays.
        if (auto parsed = parse_filter(directives)) next.filter = std::move(*parsed);
    }
    next.colour = colour_from_environment();
    if (fd >= 0) {
        next.outputs = {STDERR_FILENO, fd};
        setup.file_opened = true;
    } else {
        next.outputs = {fallback_to_stdout ? STDOUT_FILENO : STDERR_FILENO};
    }
    {
        auto& state = log_state();
        std::unique_lock lock(state.pipeline_mutex);
        // Closes the log file of an earlier set-up but spares the standard streams. The exclusive
        // lock guarantees that no logger is still writing to it.
        for (int old : state.pipeline.outputs) {
            if (old > STDERR_FILENO) ::close(old);
        }
        state.pipeline = std::move(next);
    }
    // Must stay outside the block above: info takes the same mutex, which this thread would still
    // be holding.
    if (setup.file_opened) info("murmo_lib", "Logging to stderr and {}", setup.log_path);
    return setup;
}

bool enabled(Level level, std::string_view target) {
    auto& state = log_state();
    std::shared_lock lock(state.pipeline_mutex);
    return filter_allows(state.pipeline.filter, level, target);
}

void write(Level level, std::string_view target, std::string_view message, const Fields& fields) {
    if (enabled(level, target)) write_enabled(level, target, message, fields);
}

// Does not ask the filter again, so a direct call writes even what the filter would drop. The
// shared lock is held until the last write, so set-up cannot close an output midway.
void write_enabled(Level level, std::string_view target, std::string_view message, const Fields& fields) {
    auto& state = log_state();
    std::shared_lock lock(state.pipeline_mutex);
    auto line = format_line(utc_timestamp_now(), level, target, message, fields, state.pipeline.colour);
    std::lock_guard write_lock(state.write_mutex);
    // A log line that cannot be written has nowhere to be reported.
    for (int fd : state.pipeline.outputs) (void)base::write_all(fd, line);
}

}  // namespace murmo::log
