// The fake account service and backend as a program of its own, for checks driven from a
// shell: prints its base URL, serves until standard input closes, then prints every
// request it recorded (one JSON object a line).

#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_account_service.hpp"

int main() {
    murmo::test::FakeAccountService service;
    std::printf("%s\n", service.base_url().c_str());
    std::fflush(stdout);
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    for (const auto& request : service.requests()) {
        std::printf("%s\n", nlohmann::json{{"method", request.method}, {"target", request.target}}.dump().c_str());
    }
    return 0;
}
