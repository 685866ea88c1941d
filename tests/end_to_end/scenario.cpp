#include "end_to_end/scenario.hpp"

#include <signal.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "config/types/codec.hpp"
#include "end_to_end/desktop.hpp"
#include "speech_fixtures/speech_fixtures.hpp"
#include "support/test_env.hpp"

namespace murmo::test::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// "2026-12-17T08:22:26.123456Z ..." → microseconds since 1970; 0 when the line has no stamp.
std::int64_t stamp_of(const std::string& line) {
    std::tm parts{};
    int micros = 0;
    if (line.size() < 27 || line[26] != 'Z' ||
        std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%6d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &micros) != 7) {
        return 0;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return static_cast<std::int64_t>(timegm(&parts)) * 1'000'000 + micros;
}

// The settings a user who finished the wizard would have: the local recogniser, polishing
// by their own chat-completions service (the fake), learning from corrections off. Written
// by the program's own writer, so the file is whole.
std::string settings_document(const std::string& service_url) {
    auto config = config::types::AppConfig::defaults();
    config.ai.provider = "openai";
    config.ai.base_url = service_url;
    config.ai.model = "e2e-model";
    config.ai.use_builtin = false;
    config.polish.enabled = true;
    config.stt.model_id = "sensevoice-small";
    config.volc_asr.enabled = false;
    config.general.onboarding_completed = true;
    config.dictionary.auto_learn_enabled = false;
    return config::file_text_of(config);
}

void install_models(const fs::path& app_data) {
    auto models = app_data / "models";
    auto sensevoice = models / "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";
    fs::create_directories(sensevoice);
    fs::copy_file(speech::vad_model_path(), models / "silero_vad.onnx");
    auto source = speech::sensevoice_model_dir();
    fs::copy_file(source / "model.onnx", sensevoice / "model.onnx");
    fs::copy_file(source / "tokens.txt", sensevoice / "tokens.txt");
}

// The credential map in the keyring as another Secret Service client puts it there.
bool store_api_key() {
    auto command = fmt::format(
        "printf %s '{{\"openai\":\"{}\"}}' | timeout 20 secret-tool store --label='murmo credentials' "
        "service murmo account com.murmo.app.credentials",
        kApiKey);
    return std::system(command.c_str()) == 0;
}

}  // namespace

std::vector<LogLine> parse_log(const std::string& text) {
    std::vector<LogLine> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) lines.push_back({stamp_of(line), line});
    return lines;
}

fs::path dictation_recording() {
    auto path = speech::data_dir() / "e2e_dictation.wav";
    if (fs::exists(path)) return path;
    auto raw = speech::data_dir() / fmt::format("e2e_dictation.{}.raw.wav", ::getpid());
    auto staging = speech::data_dir() / fmt::format("e2e_dictation.{}.wav", ::getpid());
    speech::run_or_throw(fmt::format("espeak-ng -v en-us -s 150 -w {} 'Hello world.'", speech::quoted(raw)));
    speech::run_or_throw(fmt::format("sox {} -r 16000 -c 1 -b 16 {} pad 0.3 6", speech::quoted(raw), speech::quoted(staging)));
    fs::remove(raw);
    fs::rename(staging, path);
    return path;
}

// --- TargetEntry -----------------------------------------------------------------------

TargetEntry::TargetEntry() : child_({MURMO_TEST_ENTRY, kTargetTitle}) {
    // A GTK program's first window on a loaded machine: seconds, rarely more.
    ready_ = child_.read_line(60s) == "READY" && child_.ask("watch") == "OK";
}

bool TargetEntry::take(const std::string& line) {
    static constexpr std::string_view kPrefix = "CHANGED:";
    if (!line.starts_with(kPrefix)) return false;
    auto colon = line.find(':', kPrefix.size());
    if (colon == std::string::npos) return false;
    changes_.push_back({std::stoll(line.substr(kPrefix.size(), colon - kPrefix.size())), line.substr(colon + 1)});
    return true;
}

const std::vector<TargetEntry::Change>& TargetEntry::changes(std::chrono::milliseconds wait) {
    auto limit = wait;
    while (auto line = child_.read_line(limit)) {
        limit = 0ms;
        take(*line);
    }
    return changes_;
}

bool TargetEntry::clear() {
    child_.write_line("set ");
    // The change is reported before the answer.
    while (auto line = child_.read_line(5s)) {
        if (*line == "OK") return true;
        take(*line);
    }
    return false;
}

std::string TargetEntry::text() {
    const auto& seen = changes();
    return seen.empty() ? std::string() : seen.back().text;
}

// --- Scenario --------------------------------------------------------------------------

Scenario::Scenario(fs::path root) : root_(std::move(root)) {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    fs::create_directories(home());
    fs::create_directories(app_data());
    fs::create_directories(screenshots());
    write_file(app_data() / "config.json", settings_document(server_.base_url()));
    try {
        install_models(app_data());
        ::setenv("MURMO_AUDIO_INPUT_FILE", dictation_recording().c_str(), 1);
    } catch (const std::exception& error) {
        setup_error_ = error.what();
    }
    if (setup_error_.empty() && !store_api_key()) setup_error_ = "secret-tool could not store the credential map";
}

Scenario::~Scenario() {
    stop_murmo();
    target_.reset();
}

bool Scenario::launch_murmo(const std::string& log_filter, std::vector<std::string> extra_environment) {
    // A log left by an earlier start would answer the waits below before this one has begun.
    std::error_code ignored;
    fs::remove(home() / "murmo.log", ignored);
    murmo_ = std::make_unique<MurmoChild>(MURMO_EXECUTABLE, root_, "home/murmo.stdout.log", log_filter,
                                          MurmoChildOptions{.accessibility_bridge = true,
                                                            .extra_environment = std::move(extra_environment)});
    return murmo_->pid() > 0;
}

std::string Scenario::start_murmo(const std::string& log_filter, std::vector<std::string> extra_environment) {
    if (!launch_murmo(log_filter, std::move(extra_environment))) return "murmo did not start";
    // The first line comes from the start, the second from the front end with the settings.
    // A loaded machine takes its time to bring the pages up: the bound is generous.
    if (!wait_for_log("Hotkeys registered", 2, 120s)) {
        // A start this slow has stalled somewhere: where each thread of the program and of its
        // web processes stands goes into the report.
        return "the front end did not register the hotkeys within 120 s" + stacks_of_process_tree(murmo_->pid());
    }
    // The hotkeys may be pressed from here on, as a user would right after the start: the
    // other pages may still be loading and get what the session sends them once they listen.
    return "";
}

std::string Scenario::start_target() {
    target_ = std::make_unique<TargetEntry>();
    if (!target_->ready()) return "the target entry did not start";
    Desktop desktop;
    if (!eventually([&] { return desktop.active_window_pid() == target_->pid(); }, 60s)) {
        return "the window manager did not activate the target entry";
    }
    return "";
}

std::string Scenario::log_text() const { return read_file(home() / "murmo.log"); }

std::string Scenario::log_tail(std::size_t count) const {
    auto lines = log_lines();
    std::string tail = "\n--- last lines of murmo.log ---\n";
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
        tail += lines[i].text + "\n";
    }
    return tail;
}

std::size_t Scenario::log_count(const std::string& part) const {
    std::size_t count = 0;
    for (const auto& line : log_lines()) count += line.text.find(part) != std::string::npos ? 1 : 0;
    return count;
}

bool Scenario::wait_for_log(const std::string& part, std::size_t count, std::chrono::milliseconds limit) const {
    return eventually([&] { return log_count(part) >= count; }, limit);
}

std::optional<ChildEnd> Scenario::quit_murmo(std::chrono::seconds limit) {
    if (!murmo_ || murmo_->pid() <= 0) return std::nullopt;
    ::kill(murmo_->pid(), SIGTERM);
    auto end = murmo_->wait_end(limit);
    murmo_.reset();
    return end;
}

void Scenario::stop_murmo() {
    if (!murmo_ || murmo_->pid() <= 0) return;
    ::kill(murmo_->pid(), SIGTERM);
    murmo_->wait_exit(5s);
    murmo_.reset();  // a child still running is killed here
}

}  // namespace murmo::test::e2e
