// murmo-config-check FILE: reads a settings file as start-up does and prints either the
// file form of the document it holds or the reader's exact error text.
// With --value the file is first parsed into a JSON value and the document is read from
// that value, as a settings update does (members met in name order, no position).

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "config/types/codec.hpp"

namespace {

int usage() {
    std::cerr << "usage: murmo-config-check [--value] FILE\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool from_value = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--value") {
            from_value = true;
        } else if (path == nullptr) {
            path = argv[i];
        } else {
            return usage();
        }
    }
    if (path == nullptr) return usage();

    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "cannot open " << path << "\n";
        return 2;
    }
    std::ostringstream contents;
    contents << file.rdbuf();
    const std::string text = contents.str();

    murmo::config::AppConfig config;
    std::optional<murmo::config::ReadError> error;
    if (from_value) {
        murmo::config::JsonValue value;
        try {
            value = murmo::config::JsonValue::parse(text);
        } catch (const std::exception& e) {
            std::cerr << "not JSON: " << e.what() << "\n";
            return 2;
        }
        error = murmo::config::read_value_into(value, config);
    } else {
        error = murmo::config::read_text_into(text, config);
    }
    if (error) {
        std::cout << error->display() << "\n";
        return 1;
    }
    std::cout << murmo::config::file_text_of(config) << "\n";
    return 0;
}
