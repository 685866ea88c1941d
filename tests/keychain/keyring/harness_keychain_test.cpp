// `murmo-harness --desktop` keeps the credentials in the desktop's keychain: on a session bus
// where no Secret Service answers, an update with an API key is refused by name and the key
// is not shown afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "framework/json.hpp"
#include "support/line_child.hpp"
#include "support/test_env.hpp"

namespace murmo::test {
namespace {

using namespace std::chrono_literals;

// A session bus of its own that starts no services: no Secret Service can appear on it.
class BusWithoutServices {
public:
    explicit BusWithoutServices(const std::filesystem::path& scratch) {
        const auto config = scratch / "session.conf";
        write_file(config, "<busconfig><type>session</type><listen>unix:dir=" + scratch.string() +
                               "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        daemon_.emplace(std::vector<std::string>{kDaemon, "--nofork", "--print-address=1", "--config-file=" + config.string()});
        address_ = daemon_->read_line().value_or("");
    }
    static bool available() { return std::filesystem::exists(kDaemon); }
    const std::string& address() const { return address_; }

private:
    static constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
    std::optional<LineChild> daemon_;
    std::string address_;
};

// The next reply line ({"ok": ...} or {"err": ...}), past the event lines.
Json next_reply(LineChild& harness) {
    while (auto line = harness.read_line(20s)) {
        auto parsed = Json::parse(*line);
        if (!parsed.contains("event")) return parsed;
    }
    return Json{{"err", "no reply"}};
}

TEST(HarnessDesktopKeychain, WithoutASecretServiceTheKeyIsRefusedByNameAndNotShown) {
    if (!BusWithoutServices::available()) GTEST_SKIP() << "dbus-daemon is not installed (scripts/install-deps installs it)";
    TempDir scratch;
    BusWithoutServices bus(scratch.path());
    ASSERT_FALSE(bus.address().empty());
    ScopedEnv bus_address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    ScopedEnv display("DISPLAY", std::nullopt);
    LineChild harness({MURMO_HARNESS, "--desktop", "--data-dir", (scratch.path() / "data").string(), "--home",
                       scratch.path().string()});

    harness.write_line(R"({"cmd":"update_config","args":{"partial":{"ai":{"apiKey":"sk-harness"},"general":{"language":"en-US"}}}})");
    EXPECT_EQ(next_reply(harness),
              (Json{{"err", "Config error: ai.apiKey could not be kept in the keychain: Keychain error: OSStatus -25291 (no "
                            "Secret Service is reachable)"}}));
    harness.write_line(R"({"cmd":"get_config","args":{}})");
    auto config = next_reply(harness);
    EXPECT_EQ(config["ok"]["ai"]["apiKey"], "");
    EXPECT_EQ(config["ok"]["general"]["language"], "en-US");
    harness.close_input();
    EXPECT_EQ(harness.wait_exit(20s), 0);
}

}  // namespace
}  // namespace murmo::test
