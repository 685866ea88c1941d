#pragma once
// A child program spoken to by lines: its standard input and output are pipes to the test.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace murmo::test {

class LineChild {
public:
    explicit LineChild(const std::vector<std::string>& argv);
    ~LineChild();  // ends it when it is still running
    LineChild(const LineChild&) = delete;
    LineChild& operator=(const LineChild&) = delete;

    pid_t pid() const { return pid_; }
    void write_line(const std::string& line);
    // The next line, or nullopt when none came within the time.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Writes the line and reads the answer.
    std::string ask(const std::string& line);
    void close_input();
    // Waits for the end; its exit status, nullopt when it did not end in time.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool exited_ = false;
};

}  // namespace murmo::test
