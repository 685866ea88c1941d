/*
 * Searches for the tool, runs it as a child and turns what it printed into text or an error.
 * run_lark_cli is the main path: it checks the arguments, has find_lark_cli try candidates through
 * probe_cli, hands the winner to start_tool, then decodes the output and judges the exit code. The
 * state shared between calls is the pair of time limits here and the application data directory,
 * which has to be stored before the managed copy can be found. Calls block until the child ends or
 * is timed out.
 */
#include "feishu/cli.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdlib>

#include "base/logging.hpp"
#include "base/nul_text.hpp"
#include "base/text.hpp"
#include "feishu/app_data_dir.hpp"
#include "framework/json.hpp"
#include "tools/child_process.hpp"
#include "tools/text.hpp"

namespace murmo::feishu::cli {

namespace {

constexpr const char* kTarget = "murmo_lib::feishu::cli";
constexpr std::size_t kLoggedBytes = 500;
// A login shell only prints one path; more than this is not an answer.
constexpr std::size_t kShellOutputLimit = 64 * 1024;

// Millisecond counts, seeded from the defaults in TimeLimits. Each is atomic by itself, so threads
// running children read them without a lock; a pair read while set_time_limits runs may hold one
// old and one new value.
std::atomic<std::int64_t> probe_limit_ms{TimeLimits{}.probe.count()};
std::atomic<std::int64_t> tool_limit_ms{TimeLimits{}.tool.count()};

// Gives one line with quotes and control characters escaped, so logged text cannot break a log
// line. The replace handler puts a substitute character where bytes are not UTF-8; the default
// handler would throw.
std::string json_quoted(std::string_view text) {
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Empty when HOME is unset or not UTF-8. The home-based candidates then start at the root, such as
// "/.local/bin/lark-cli", and go through the probe like the others.
std::string home_text() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !base::is_valid_utf8(home)) return {};
    return home;
}

// Only builds the path; whether a file is there shows when the caller probes it.
std::optional<std::string> managed_candidate() {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    auto path = (*dir / "bin" / "lark-cli").string();
    if (!base::is_valid_utf8(path)) return std::nullopt;
    return path;
}

// What `command -v lark-cli` prints in the user's login shell: its profile may put the
// tool on a PATH this process never saw.
std::optional<std::string> login_shell_candidate() {
    tools::process::ChildSpec spec;
    // The command text is a constant, so no caller's text is ever read by a shell.
    spec.argv = {"sh", "-lc", "command -v lark-cli 2>/dev/null"};
    spec.error = tools::process::Output::Null;
    spec.capture_limit = kShellOutputLimit;
    spec.own_process_group = true;
    spec.timeout = time_limits().probe;
    tools::process::ChildOutput output;
    // The exit code is not looked at: when the shell finds no tool it prints nothing, and the
    // empty text is turned down below.
    if (tools::process::run(spec, output)) return std::nullopt;
    auto path = std::string(base::trim_white_space(base::to_valid_utf8(output.out)));
    // A NUL would have the probe try a shorter path than the one printed.
    if (path.empty() || base::holds_nul(path)) return std::nullopt;
    return path;
}

// Whole seconds print without a fraction: 120000 ms gives "120 s", 1500 ms gives "1.5 s".
std::string timeout_text(const std::string& tool, std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) {
        return fmt::format("lark-cli({}) exit -1: timed out after {} s", tool, limit.count() / 1000);
    }
    return fmt::format("lark-cli({}) exit -1: timed out after {:g} s", tool,
                       static_cast<double>(limit.count()) / 1000.0);
}

}  // namespace

TimeLimits time_limits() {
    return {std::chrono::milliseconds(probe_limit_ms.load()), std::chrono::milliseconds(tool_limit_ms.load())};
}

void set_time_limits(TimeLimits limits) {
    probe_limit_ms.store(limits.probe.count());
    tool_limit_ms.store(limits.tool.count());
}

bool probe_cli(const std::string& path) {
    tools::process::ChildSpec spec;
    spec.argv = {path, "--version"};
    spec.output = tools::process::Output::Null;
    spec.error = tools::process::Output::Null;
    spec.own_process_group = true;
    spec.timeout = time_limits().probe;
    tools::process::ChildOutput output;
    if (tools::process::run(spec, output)) return false;
    // The code is none when a signal ended the child; none compares unequal to 0, so that counts
    // as a failed probe.
    return output.exit_code == 0;
}

// Candidates are tried strictly in turn, and a later one costs nothing once an earlier one passes.
// In the worst case ten children run (four probes or shell runs, then six fixed places), about 100
// s at the default probe limit, so callers should not be on a thread that must stay responsive.
std::optional<std::string> find_lark_cli() {
    if (auto managed = managed_candidate(); managed && probe_cli(*managed)) {
        log::info(kTarget, "find_lark_cli: resolved via managed path={}", *managed);
        return managed;
    }
    // The bare name is returned as it stands, not as a full path, so the later run looks it up on
    // PATH again.
    if (probe_cli("lark-cli")) {
        log::info(kTarget, "find_lark_cli: resolved via bare name={}", "lark-cli");
        return std::string("lark-cli");
    }
    if (auto shell = login_shell_candidate(); shell && probe_cli(*shell)) {
        log::info(kTarget, "find_lark_cli: resolved via login shell path={}", *shell);
        return shell;
    }
    const std::string home = home_text();
    const std::array<std::string, 6> fixed = {
        "/usr/local/bin/lark-cli",   "/opt/homebrew/bin/lark-cli",  home + "/.npm-global/bin/lark-cli",
        home + "/.npm/bin/lark-cli", home + "/.local/bin/lark-cli", home + "/node_modules/.bin/lark-cli",
    };
    for (const auto& candidate : fixed) {
        if (probe_cli(candidate)) {
            log::info(kTarget, "find_lark_cli: resolved via hardcoded path={}", candidate);
            return candidate;
        }
    }
    log::warn(kTarget, "find_lark_cli: not found in any known location");
    return std::nullopt;
}

Result<ToolOutput> start_tool(const std::string& tool, const std::vector<std::string>& args) {
    tools::process::ChildSpec spec;
    spec.argv.reserve(args.size() + 1);
    spec.argv.push_back(tool);
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    // One byte past the limit tells a full-sized output from a cut one.
    spec.capture_limit = kMaxOutputBytes + 1;
    spec.own_process_group = true;
    const auto limit = time_limits().tool;
    spec.timeout = limit;
    tools::process::ChildOutput output;
    // A child that never started gets the "exec error" text; later failures name the tool as well.
    if (auto failure = tools::process::run(spec, output)) {
        if (failure->stage == tools::process::Stage::Start) {
            return fail(AppError::feishu(fmt::format("lark-cli exec error: {}", failure->text)));
        }
        // The time-out is recognised by this exact text from the process runner. If the wording
        // there changes, time-outs are reported as wait errors instead.
        if (failure->text == "timed out") return fail(AppError::feishu(timeout_text(tool, limit)));
        return fail(AppError::feishu(fmt::format("lark-cli({}) wait error: {}", tool, failure->text)));
    }
    // Either stream can refuse the run. The limit itself passes: 67108864 bytes are accepted,
    // 67108865 are not.
    if (output.out.size() > kMaxOutputBytes || output.err.size() > kMaxOutputBytes) {
        return fail(AppError::feishu(
            fmt::format("lark-cli({}) printed more than {} MiB; output refused", tool, kMaxOutputBytes >> 20)));
    }
    return ToolOutput{std::move(output.out), std::move(output.err), output.exit_code};
}

// A message body is recognised by the argument before it being exactly "--data", so callers must
// pass it as its own element. The arguments im, --data, {"a":1} come out as ["im", "--data", <7
// bytes>].
std::string describe_args(const std::vector<std::string>& args) {
    std::string text = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) text += ", ";
        if (i > 0 && args[i - 1] == "--data") {
            text += fmt::format("<{} bytes>", args[i].size());
        } else {
            text += json_quoted(args[i]);
        }
    }
    return text + "]";
}

Result<std::string> run_lark_cli(const std::vector<std::string>& args) {
    // Ids and queries come from the page and from the tool's own earlier output; one holding
    // a NUL would reach the tool cut short, so nothing is started for it.
    for (const auto& arg : args) {
        if (auto refused = base::nul_refusal("lark-cli argument", arg)) return fail(AppError::feishu(std::move(*refused)));
    }
    auto tool = find_lark_cli();
    if (!tool) return fail(AppError::feishu("lark-cli not found"));
    log::debug(kTarget, "feishu: run_lark_cli binary={} args={}", *tool, describe_args(args));

    auto ran = start_tool(*tool, args);
    if (!ran) return fail(std::move(ran.error()));
    const std::string out = base::to_valid_utf8(ran->out);
    const std::string err = base::to_valid_utf8(ran->err);
    // The -1 is for the log and the error text. Success is judged on the optional itself, so a
    // child ended by a signal is an error.
    const int code = ran->exit_code.value_or(-1);
    // Standard output carries message texts: only its size is logged.
    log::debug(kTarget, "feishu: lark-cli exit={} stdout={} bytes stderr={} bytes {}", code, out.size(), err.size(),
               json_quoted(tools::text::cut_at_boundary(err, kLoggedBytes)));

    if (ran->exit_code == 0) return out;
    // Some failures are explained on standard output only; a blank standard error would leave the
    // user with no reason at all.
    const std::string& detail = base::trim_white_space(err).empty() ? out : err;
    return fail(AppError::feishu(fmt::format("lark-cli({}) exit {}: {}", *tool, code, detail)));
}

}  // namespace murmo::feishu::cli
