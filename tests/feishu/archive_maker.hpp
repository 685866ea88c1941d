/*
 * Builds tar archives in memory and packs them as gzip, so that a test can feed an extractor the
 * entry names, types and contents it needs. Data runs one way: tar writes a header for each item
 * in list order, followed by the padded content of regular files, and gzip compresses the whole
 * string in one call. Names must fit the 100 bytes that come before the mode field.
 */
#pragma once
// Small gzip-compressed tar archives made by the tests themselves.

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace murmo::test {

struct TarItem {
    std::string name;
    std::string content;
    char type = '0';  // '0' file, '5' folder, '2' symbolic link (content is the target)
};

inline std::string tar_header(const TarItem& item) {
    std::string header(512, '\0');
    auto put = [&](std::size_t offset, const std::string& text) {
        std::memcpy(header.data() + offset, text.data(), text.size());
    };
    // Gives width - 1 zero-padded digits; the closing NUL is already in the zeroed header. A size
    // of 5 in a field of 12 becomes 00000000005.
    auto octal = [](std::size_t value, int width) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%0*zo", width - 1, value);
        return std::string(buffer);
    };
    put(0, item.name);
    put(100, octal(item.type == '5' ? 0755 : 0755, 8));
    put(108, octal(0, 8));
    put(116, octal(0, 8));
    put(124, octal(item.type == '0' ? item.content.size() : 0, 12));
    put(136, octal(1700000000, 12));
    // The checksum counts its own eight bytes as spaces, so they must be in place before the sum
    // is taken.
    put(148, std::string(8, ' '));
    header[156] = item.type;
    if (item.type == '2') put(157, item.content);
    // The literal is split so that the digits are not read as part of the \0 escape, and the
    // length of 8 keeps the NUL inside.
    put(257, std::string("ustar\0"
                         "00",
                         8));
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    // Six digits and a NUL overwrite seven of the eight spaces; the last space stays, as the
    // format expects.
    put(148, octal(sum, 7) + std::string(1, '\0'));
    return header;
}

inline std::string tar(const std::vector<TarItem>& items) {
    std::string archive;
    for (const auto& item : items) {
        archive += tar_header(item);
        if (item.type == '0') {
            archive += item.content;
            // The outer modulo makes a full block add nothing: 700 bytes get 324 more, 1024 bytes
            // get none.
            archive.append((512 - item.content.size() % 512) % 512, '\0');
        }
    }
    // Two zero blocks mark the end of a tar archive.
    archive.append(1024, '\0');
    return archive;
}

inline std::string gzip(const std::string& bytes) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip wrapper instead of its own.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

inline std::string tar_gz(const std::vector<TarItem>& items) { return gzip(tar(items)); }

}  // namespace murmo::test
