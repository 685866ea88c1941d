// murmo-embed-assets: turns a folder of web files into a static library source pair.
//
//   murmo-embed-assets <input folder> <output folder> <name>
//
// writes <name>.bin (every file's bytes, one after the other), <name>.S (pulls the blob into
// read-only data with .incbin, so the compiler never parses the bytes and big bundles cost
// nothing to build) and <name>.cpp (the table of served paths, offsets, sizes and MIME types,
// reached through murmo::assets::<name>()). For each page it also records the SHA-256 of
// every inline script, so the pages' content policy can let exactly those scripts run and no
// script injected later.

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string path;  // served path, starting with '/'
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string mime;
    std::string script_hashes;
};

std::string mime_for(const fs::path& file) {
    auto ext = file.extension().string();
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
    if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".json" || ext == ".map") return "application/json";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".gif") return "image/gif";
    if (ext == ".webp") return "image/webp";
    if (ext == ".ico") return "image/x-icon";
    if (ext == ".woff2") return "font/woff2";
    if (ext == ".woff") return "font/woff";
    if (ext == ".ttf") return "font/ttf";
    if (ext == ".wasm") return "application/wasm";
    if (ext == ".txt") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

// A C++ string literal that reproduces the text byte for byte.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string lower_case(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether the attributes of a <script ...> tag name a src.
bool has_src_attribute(const std::string& attributes) {
    for (std::size_t at = attributes.find("src"); at != std::string::npos; at = attributes.find("src", at + 1)) {
        if (at > 0 && !is_space(attributes[at - 1])) continue;
        std::size_t next = at + 3;
        while (next < attributes.size() && is_space(attributes[next])) ++next;
        if (next == attributes.size() || attributes[next] == '=' || attributes[next] == '>' || attributes[next] == '/') {
            return true;
        }
    }
    return false;
}

std::string sha256_source(const std::string& script) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(script.data(), script.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::array<unsigned char, 64> encoded{};
    int written = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(written)) +
           "'";
}

// The content-policy sources of a page's inline scripts ("'sha256-…' 'sha256-…'"): the text
// between each <script> tag without a src and its </script>, byte for byte, as the browser
// hashes it.
std::string inline_script_hashes(const std::string& html) {
    const std::string lower = lower_case(html);
    std::string hashes;
    std::size_t at = 0;
    while ((at = lower.find("<script", at)) != std::string::npos) {
        std::size_t after_name = at + 7;
        if (after_name < lower.size() && !is_space(lower[after_name]) && lower[after_name] != '>') {
            at = after_name;
            continue;
        }
        std::size_t tag_end = lower.find('>', after_name);
        if (tag_end == std::string::npos) break;
        std::size_t close = lower.find("</script", tag_end + 1);
        if (close == std::string::npos) break;
        if (!has_src_attribute(lower.substr(after_name, tag_end - after_name))) {
            if (!hashes.empty()) hashes += ' ';
            hashes += sha256_source(html.substr(tag_end + 1, close - tag_end - 1));
        }
        at = close;
    }
    return hashes;
}

bool write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(out);
}

std::uint64_t fnv1a(const std::string& bytes) {
    std::uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: murmo-embed-assets <input folder> <output folder> <name>\n");
        return 2;
    }
    const fs::path input = argv[1];
    const fs::path output = argv[2];
    const std::string name = argv[3];

    std::error_code error;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(input, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->is_regular_file()) files.push_back(it->path());
    }
    if (error) {
        std::fprintf(stderr, "murmo-embed-assets: cannot read %s: %s\n", input.c_str(), error.message().c_str());
        return 1;
    }
    std::ranges::sort(files);

    std::string blob;
    std::vector<Entry> entries;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "murmo-embed-assets: cannot read %s\n", file.c_str());
            return 1;
        }
        // Entries are aligned so every file starts on its own 16-byte boundary.
        while (blob.size() % 16 != 0) blob.push_back('\0');
        auto mime = mime_for(file);
        auto hashes = mime.starts_with("text/html") ? inline_script_hashes(bytes) : std::string();
        entries.push_back({"/" + fs::relative(file, input).generic_string(), blob.size(), bytes.size(), mime, hashes});
        blob += bytes;
    }
    blob.push_back('\0');  // never an empty blob

    fs::create_directories(output, error);
    const auto bin_path = fs::absolute(output / (name + ".bin"));
    const std::string symbol = "murmo_assets_" + name + "_blob";

    std::ostringstream asm_text;
    asm_text << "/* generated by murmo-embed-assets; content hash " << std::hex << fnv1a(blob) << std::dec << " */\n"
             << "    .section .rodata\n"
             << "    .balign 16\n"
             << "    .global " << symbol << "\n"
             << "    .type " << symbol << ", @object\n"
             << symbol << ":\n"
             << "    .incbin \"" << bin_path.generic_string() << "\"\n"
             << "    .size " << symbol << ", " << blob.size() << "\n"
             << "    .section .note.GNU-stack,\"\",@progbits\n";

    std::ostringstream cpp;
    cpp << "// generated by murmo-embed-assets from " << input.generic_string() << "\n"
        << "#include <cstddef>\n#include <span>\n\n#include \"framework/gtk/assets.hpp\"\n\n"
        << "extern \"C\" const unsigned char " << symbol << "[];\n\n"
        << "namespace murmo::assets {\nnamespace {\n"
        << "const framework::gtk::AssetFile files[] = {\n";
    for (const auto& entry : entries) {
        cpp << "    {" << quoted(entry.path) << ", " << symbol << " + " << entry.offset << ", " << entry.size << ", "
            << quoted(entry.mime) << ", " << quoted(entry.script_hashes) << "},\n";
    }
    if (entries.empty()) cpp << "    {\"\", " << symbol << ", 0, \"\", \"\"},\n";
    cpp << "};\n}  // namespace\n\n"
        << "framework::gtk::AssetTable " << name << "() {\n"
        << "    return framework::gtk::AssetTable(files, " << (entries.empty() ? 0 : entries.size()) << ");\n"
        << "}\n}  // namespace murmo::assets\n";

    if (!write_file(bin_path, blob) || !write_file(output / (name + ".S"), asm_text.str()) ||
        !write_file(output / (name + ".cpp"), cpp.str())) {
        std::fprintf(stderr, "murmo-embed-assets: cannot write into %s\n", output.c_str());
        return 1;
    }
    return 0;
}
