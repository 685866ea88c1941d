#pragma once
// Logging: one line an event with UTC time, level, target and message, to standard error
// and the log file (or to standard output alone when the file cannot be opened). Targets
// are module paths ("murmo_lib::config::store"); a filter of target-prefix directives
// decides what is written.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmo::log {

enum class Level { Trace = 0, Debug, Info, Warn, Error };

struct Directive {
    std::string target;  // empty: every target
    std::optional<Level> level;  // nullopt: off
};

using Filter = std::vector<Directive>;

// The variable whose directives replace the default filter.
inline constexpr const char* kFilterVariable = "MURMO_LOG";
inline constexpr const char* kDefaultDirective = "murmo=debug";

// "target=level", "level" or "target", separated by commas; nullopt when any part is bad.
std::optional<Filter> parse_filter(std::string_view text);
bool filter_allows(const Filter& filter, Level level, std::string_view target);

using Fields = std::vector<std::pair<std::string, std::string>>;

// The whole line, line feed included.
std::string format_line(std::string_view timestamp, Level level, std::string_view target, std::string_view message,
                        const Fields& fields, bool colour);
std::string utc_timestamp_now();

struct Setup {
    std::string log_path;
    bool file_opened = false;
};

// Opens the log file, reads the filter and colour settings and installs the pipeline.
// Without a log file, lines go to standard output, or to standard error for tools whose
// standard output carries data.
Setup init_from_environment(bool fallback_to_stdout = true);
// The log file path from HOME (or /tmp when HOME is unset or not valid text).
std::string log_file_path();

bool enabled(Level level, std::string_view target);
// Writes the event when the filter lets it through.
void write(Level level, std::string_view target, std::string_view message, const Fields& fields = {});
// Writes the event; the caller has already asked enabled().
void write_enabled(Level level, std::string_view target, std::string_view message, const Fields& fields = {});

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Trace, target)) write_enabled(Level::Trace, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Debug, target)) write_enabled(Level::Debug, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Info, target)) write_enabled(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Warn, target)) write_enabled(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(Level::Error, target)) write_enabled(Level::Error, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace murmo::log
