// murmo-harness: drives the command surface without a display. One JSON object a line on
// standard input ({"cmd": "...", "args": {...}, "label": "main"}); one line a reply
// ({"ok": ...} or {"err": "..."}) and one line an emitted event on standard output.
// A request is awaited before the next line is read, unless it carries an "id" (a string
// or an integer): then the next line is read at once and the reply, whenever it comes,
// carries that id first ({"id": "c", "ok": ...}), so a request that waits on a later one
// (a chat turn waiting for the user's consent) can be answered.
// With --desktop the desktop's own layers (clipboard, keys, windows, accessibility, global
// shortcuts, and the keychain on the Secret Service) on DISPLAY and the session bus stand in
// for the fakes.

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/secure/secure_store.hpp"
#include "framework/headless/headless_backend.hpp"
#include "platform/global_shortcuts/x11_global_shortcuts.hpp"
#include "platform/keychain/fake_keychain.hpp"
#include "base/paths.hpp"
#include "base/process_end.hpp"
#include "lib/desktop_layers.hpp"
#include "lib/run.hpp"
#include "runtime/runtime.hpp"
#include "status/status.hpp"

namespace {

using murmo::Json;

std::mutex output_mutex;

void print_text(std::string text) {
    std::lock_guard lock(output_mutex);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void print_line(const murmo::Json& line) { print_text(line.dump(-1, ' ', false, murmo::Json::error_handler_t::replace)); }

std::string quoted(const std::string& text) { return murmo::Json(text).dump(-1, ' ', false, murmo::Json::error_handler_t::replace); }

int usage() {
    std::fprintf(stderr, "usage: murmo-harness [--data-dir DIR] [--home DIR] [--desktop]\n");
    return 2;
}

enum class LineRead { Line, TooLong, End };

// Reads standard input line by line, each line at most max_bytes; a longer line is read to
// its end and dropped, so one oversized request costs no more memory than the bound and the
// next line is read as usual.
class LineReader {
public:
    explicit LineReader(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    LineRead next(std::string& line) {
        line.clear();
        bool any = false;
        bool too_long = false;
        for (;;) {
            if (start_ == end_ && !fill()) break;
            any = true;
            const char* begin = buffer_.data() + start_;
            const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
            std::size_t length = newline ? static_cast<std::size_t>(newline - begin) : end_ - start_;
            std::size_t room = max_bytes_ - std::min(max_bytes_, line.size());
            line.append(begin, std::min(length, room));
            too_long = too_long || length > room;
            start_ += length + (newline ? 1 : 0);
            if (newline) break;
        }
        if (!any) return LineRead::End;
        return too_long ? LineRead::TooLong : LineRead::Line;
    }

private:
    bool fill() {
        ssize_t got;
        do {
            got = ::read(STDIN_FILENO, buffer_.data(), buffer_.size());
        } while (got < 0 && errno == EINTR);
        start_ = 0;
        end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        return got > 0;
    }

    std::size_t max_bytes_;
    std::array<char, 1 << 16> buffer_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

void print_bad_line(const std::string& reason) { print_line({{"err", "bad request line: " + reason}}); }

// Requests go through the loop's own queue, so the first one waits for the set-up hook.
void read_requests(murmo::framework::App& app, murmo::framework::headless::HeadlessBackend& loop) {
    using murmo::framework::kMaxJsonTextBytes;
    LineReader input(kMaxJsonTextBytes);
    std::string line;
    std::vector<std::future<void>> outstanding;  // replies to requests with an id
    for (LineRead read; (read = input.next(line)) != LineRead::End;) {
        if (read == LineRead::TooLong) {
            print_bad_line(fmt::format("longer than {} bytes", kMaxJsonTextBytes));
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto parsed = murmo::framework::parse_bounded_json(line, kMaxJsonTextBytes);
        if (!parsed) {
            print_bad_line(parsed.error());
            continue;
        }
        auto& request_json = *parsed;
        auto member_is = [&request_json](const char* key, bool (Json::*is_type)() const noexcept) {
            auto found = request_json.find(key);
            return found == request_json.end() || ((*found).*is_type)();
        };
        if (!request_json.is_object() || !request_json.contains("cmd") || !request_json["cmd"].is_string() ||
            !member_is("label", &Json::is_string) || !member_is("bytes", &Json::is_boolean) ||
            !(member_is("id", &Json::is_string) || member_is("id", &Json::is_number_integer))) {
            print_bad_line("expected {\"cmd\": ..., \"args\": {...}}");
            continue;
        }
        murmo::framework::InvokeRequest request;
        request.command = request_json["cmd"].get<std::string>();
        request.args = request_json.value("args", murmo::Json::object());
        request.bytes_payload = request_json.value("bytes", false);
        request.window_label = request_json.value("label", std::string("main"));
        std::string id_member;  // ""id":<id>," before the outcome, when the request has an id
        if (request_json.contains("id")) id_member = "\"id\":" + request_json["id"].dump() + ",";
        auto replied = std::make_shared<std::promise<void>>();
        auto done = replied->get_future();
        loop.post([&app, request = std::move(request), replied, id_member]() mutable {
            app.invoke(std::move(request), [replied, id_member](murmo::framework::Reply reply) {
                if (reply) {
                    // The result goes out as the page would receive it, key order included.
                    print_text("{" + id_member + "\"ok\":" + reply->dump() + "}");
                } else {
                    print_text("{" + id_member + "\"err\":" + ::quoted(reply.error()) + "}");
                }
                replied->set_value();
            });
        });
        if (id_member.empty()) {
            done.wait();
        } else {
            outstanding.push_back(std::move(done));
        }
    }
    for (auto& reply : outstanding) reply.wait();
    murmo::runtime::wait_idle();
    loop.post([&app] { app.exit(0); });
}

}  // namespace

int main(int argc, char** argv) {
    bool desktop = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--desktop") {
            desktop = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (option == "--data-dir") {
            murmo::base::set_app_data_dir_override(argv[++i]);
        } else if (option == "--home") {
            ::setenv("HOME", argv[++i], 1);
        } else {
            return usage();
        }
    }

    // The grants read as given; without a desktop, secrets stay in memory.
    murmo::status::set_grant_probe({[] { return true; }, [] { return true; }});
    if (!desktop) murmo::config::secure::install_keychain(std::make_shared<murmo::platform::keychain::FakeKeychain>());

    murmo::lib::RunOptions options;
    auto backend = std::make_unique<murmo::framework::headless::HeadlessBackend>();
    auto* loop = backend.get();
    murmo::lib::DesktopLayers layers;
    if (desktop) {
        layers = murmo::lib::install_desktop_layers(murmo::lib::AccessibilityThread::Own);
        backend->use_clipboard(layers.clipboard);
        // Global shortcuts grab real keys on DISPLAY.
        backend->use_global_shortcuts(murmo::platform::global_shortcuts::make_x11_global_shortcuts());
    }
    options.backend = std::move(backend);
    options.keep_stdout_clean = true;
    options.before_loop = [loop](murmo::framework::App& app) {
        app.add_event_observer([](const std::optional<std::string>& label, const std::string& event,
                                  const murmo::framework::Payload& payload) {
            std::string line = "{\"event\":" + quoted(event);
            if (label) line += ",\"label\":" + quoted(*label);
            print_text(line + ",\"payload\":" + payload.dump() + "}");
        });
        std::thread(read_requests, std::ref(app), std::ref(*loop)).detach();
    };
    int code = murmo::lib::run_with(std::move(options));
    if (layers.clipboard) layers.clipboard->hand_over();
    // The reader thread may still wait on standard input; it ends with the process.
    murmo::base::end_process(code);
}
