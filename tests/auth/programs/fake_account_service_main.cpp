// The fake account service and backend as a program of its own, for checks driven from a
// shell: prints its base URL, then reads one command a line on standard input until it
// closes, and prints every request it recorded (one JSON object a line).
//
// Commands: "hold" makes every refresh wait (as behind a slow service) until "release";
// "waiting" prints how many refreshes wait now. Other lines are ignored.

#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_account_service.hpp"

int main() {
    murmo::test::FakeAccountService service;
    std::printf("%s\n", service.base_url().c_str());
    std::fflush(stdout);
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "hold") {
            service.hold_refreshes();
        } else if (command == "release") {
            service.release_refreshes();
        } else if (command == "waiting") {
            std::printf("waiting %zu\n", service.waiting_refreshes());
            std::fflush(stdout);
        }
    }
    service.release_refreshes();
    for (const auto& request : service.requests()) {
        std::printf("%s\n", nlohmann::json{{"method", request.method}, {"target", request.target}}.dump().c_str());
    }
    return 0;
}
