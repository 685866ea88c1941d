/*
 * Turns kernel randomness into the text values a sign-in sends. A private helper fills a fixed
 * buffer and the base64url encoder makes text of it, which serves either as a state or as a
 * verifier. The challenge is hashed from the finished verifier text, not from the raw bytes behind
 * it. Nothing is kept between calls.
 */
#include "auth/pkce.hpp"

#include <openssl/sha.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstdio>

namespace murmo::auth::pkce {

namespace {

constexpr std::size_t kRandomBytes = 32;

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
// continues from `filled` until the buffer is full.
std::string random_bytes() {
    std::array<unsigned char, kRandomBytes> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // Without the system's random source no sign-in can be made safe; this cannot
            // happen on a kernel the program runs on at all.
            std::fputs("murmo: the system's random source failed\n", stderr);
            std::abort();
        }
    }
    // The length is passed because a random byte may be zero, where a C-string constructor would
    // stop.
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

std::string base64url(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    // Without the unsigned cast, bytes from 0x80 up could be negative and spoil the shifted value.
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned value = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kAlphabet[(value >> 18) & 63];
        out += kAlphabet[(value >> 12) & 63];
        out += kAlphabet[(value >> 6) & 63];
        out += kAlphabet[value & 63];
    }
    // For 32 bytes, ten full groups give 40 characters and the two left over give three more, 43
    // in all.
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned value = at(i) << 16;
        out += kAlphabet[(value >> 18) & 63];
        out += kAlphabet[(value >> 12) & 63];
    } else if (rest == 2) {
        const unsigned value = (at(i) << 16) | (at(i + 1) << 8);
        out += kAlphabet[(value >> 18) & 63];
        out += kAlphabet[(value >> 12) & 63];
        out += kAlphabet[(value >> 6) & 63];
    }
    return out;
}

std::string challenge_of(std::string_view verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

PkcePair generate_pkce_pair() {
    PkcePair pair;
    pair.verifier = base64url(random_bytes());
    pair.challenge = challenge_of(pair.verifier);
    return pair;
}

std::string generate_state() { return base64url(random_bytes()); }

}  // namespace murmo::auth::pkce
