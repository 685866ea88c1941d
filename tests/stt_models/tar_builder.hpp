#pragma once
// Builds tar and .tar.bz2 archives in memory for the model tests and the download
// benchmark, including entries no well-behaved archiver writes (paths with "..", links out
// of the folder, devices), so the unpacking's refusals can be shown.

#include <bzlib.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace murmo::test {

struct TarEntry {
    std::string name;
    char type = '0';  // '0' file, '5' folder, '2' symbolic link, '1' hard link, '3' device, '6' fifo
    std::string data;
    std::string link;
    std::uint32_t mode = 0644;
    std::int64_t mtime = 1700000000;
};

// Zero-padded octal filling all but the field's last byte, which stays NUL.
inline void put_octal(char* field, std::size_t width, std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
    std::memcpy(field, text, width - 1);
}

// One ustar header block (names up to 100 bytes; longer ones get a GNU long-name record).
inline std::string tar_header(const TarEntry& entry, std::uint64_t size) {
    std::string out;
    if (entry.name.size() > 100) {
        TarEntry long_name;
        long_name.name = "././@LongLink";
        long_name.type = 'L';
        long_name.data = entry.name + '\0';
        out += tar_header(long_name, long_name.data.size());
        out += long_name.data;
        out.append((512 - long_name.data.size() % 512) % 512, '\0');
    }
    char block[512] = {};
    std::memcpy(block, entry.name.data(), std::min<std::size_t>(entry.name.size(), 100));
    put_octal(block + 100, 8, entry.mode);
    put_octal(block + 108, 8, 0);
    put_octal(block + 116, 8, 0);
    put_octal(block + 124, 12, size);
    put_octal(block + 136, 12, static_cast<std::uint64_t>(entry.mtime));
    std::memset(block + 148, ' ', 8);
    block[156] = entry.type;
    std::memcpy(block + 157, entry.link.data(), std::min<std::size_t>(entry.link.size(), 100));
    std::memcpy(block + 257, "ustar\0" "00", 8);
    unsigned sum = 0;
    for (unsigned char c : block) sum += c;
    std::snprintf(block + 148, 8, "%06o", sum);
    block[155] = ' ';
    out.append(block, 512);
    return out;
}

inline std::string tar_padding(std::uint64_t size) { return std::string((512 - size % 512) % 512, '\0'); }
inline std::string tar_end() { return std::string(1024, '\0'); }

inline std::string make_tar(const std::vector<TarEntry>& entries) {
    std::string out;
    for (const auto& entry : entries) {
        out += tar_header(entry, entry.data.size());
        out += entry.data;
        out += tar_padding(entry.data.size());
    }
    return out + tar_end();
}

inline std::string bzip2(std::string_view data, int level = 9) {
    unsigned length = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
    std::string out(length, '\0');
    int status = BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                                          static_cast<unsigned>(data.size()), level, 0, 0);
    if (status != BZ_OK) throw std::runtime_error("bzip2 compression failed");
    out.resize(length);
    return out;
}

inline std::string make_tar_bz2(const std::vector<TarEntry>& entries, int level = 9) {
    return bzip2(make_tar(entries), level);
}

// Incremental SHA-256 for data made in pieces.
class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(context_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view data) { EVP_DigestUpdate(context_, data.data(), data.size()); }
    std::string hex() {
        unsigned char digest[32];
        unsigned length = 0;
        EVP_DigestFinal_ex(context_, digest, &length);
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        for (unsigned i = 0; i < length; ++i) {
            out += kDigits[digest[i] >> 4];
            out += kDigits[digest[i] & 15];
        }
        return out;
    }

private:
    EVP_MD_CTX* context_;
};

inline std::string sha256_hex(std::string_view data) {
    Sha256 hasher;
    hasher.update(data);
    return hasher.hex();
}

}  // namespace murmo::test
