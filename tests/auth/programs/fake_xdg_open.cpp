// A stand-in for the desktop's xdg-open in the sign-in tests: it appends its argument to
// $FAKE_BROWSER_DIR/opened.txt and then, like a browser, follows the address through its
// redirects and keeps what it was shown as page-<n>.html (n counts the addresses opened).
// With FAKE_BROWSER_FOLLOW=0 it only records. It exits 0 once done.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/http/client.hpp"

namespace fs = std::filesystem;

namespace {

// Written beside its final name and renamed, so a reader never sees half a page.
void write_whole(const fs::path& path, const std::string& text) {
    auto partial = path;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
    }
    fs::rename(partial, path);
}

std::size_t record_address(const fs::path& dir, const std::string& url) {
    std::ofstream(dir / "opened.txt", std::ios::app) << url << '\n';
    std::ifstream in(dir / "opened.txt");
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    const char* dir_text = std::getenv("FAKE_BROWSER_DIR");
    if (argc != 2 || dir_text == nullptr) {
        std::fprintf(stderr, "usage: FAKE_BROWSER_DIR=DIR xdg-open URL\n");
        return 2;
    }
    const fs::path dir = dir_text;
    const std::string url = argv[1];
    const std::size_t number = record_address(dir, url);
    const char* follow = std::getenv("FAKE_BROWSER_FOLLOW");
    if (follow != nullptr && std::string(follow) == "0") return 0;

    murmo::platform::http::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(5);
    options.total_timeout = std::chrono::seconds(30);
    auto response = murmo::platform::http::Client(options).send(murmo::platform::http::Request::get(url));
    const auto name = "page-" + std::to_string(number);
    if (!response) {
        write_whole(dir / (name + ".error"), response.error().to_string());
        return 0;
    }
    write_whole(dir / (name + ".html"), response->body);
    return 0;
}
