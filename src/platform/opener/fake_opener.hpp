#pragma once
// An opener for tests: records every address it is given and starts nothing. Either call
// can be told to fail with an error number.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/opener/opener.hpp"

namespace murmo::platform::opener {

class FakeOpener : public Opener {
public:
    struct Call {
        bool open_command;  // false: the default-browser call
        std::string url;
        bool operator==(const Call&) const = default;
    };

    VoidResult open_in_default_browser(const std::string& url) override;
    VoidResult open_with_open_command(const std::string& url) override;

    void fail_browser_call(int error_number);
    void fail_open_command(int error_number);
    std::vector<Call> calls() const;

private:
    VoidResult record(bool open_command, const std::string& url, const std::optional<int>& failure);

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::optional<int> browser_failure_;
    std::optional<int> command_failure_;
};

}  // namespace murmo::platform::opener
