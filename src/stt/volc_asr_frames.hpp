#pragma once
// The cloud recogniser's binary frames. Every frame is one binary WebSocket message: a
// 4-byte header, a big-endian 32-bit size and a payload. The client sends one gzip-compressed
// JSON opening request, then raw 16-bit PCM; the service answers with JSON results or an
// error frame. Pure functions: no state, no log lines.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "stt/volc_asr_types.hpp"

namespace murmo::stt::volc_asr {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kHeaderSize = 4;
inline constexpr std::size_t kClientPrefixSize = 8;  // header + payload size

// Mono 16-bit signed little-endian PCM: clamped to [-1, 1], scaled by 32767, truncated
// toward zero (NaN gives 0). Exactly two bytes per sample.
Bytes to_pcm_bytes(std::span<const float> samples);

// Appends the PCM bytes of the samples to `out` (the encoder's fast path).
void append_pcm_bytes(std::span<const float> samples, Bytes& out);

// An audio-only frame (or, with `last`, the last-audio frame) carrying the samples as PCM.
Bytes encode_audio_frame(std::span<const float> samples, bool last);

// Gzip-compresses the serialized opening JSON and frames it as a full client request.
Result<Bytes> encode_full_client_request(std::span<const std::uint8_t> payload);

// Decodes one binary message of the service; error frames and malformed frames fail.
Result<ServerResponse> decode_server_response(std::span<const std::uint8_t> frame);

// One gzip stream (deflate level 6, plain 10-byte header) and its inverse. Decompression
// stops with an error past `max_output` bytes so a hostile payload cannot exhaust memory.
Result<Bytes> gzip_compress(std::span<const std::uint8_t> input);
inline constexpr std::size_t kMaxDecompressedPayload = 64u * 1024u * 1024u;
Result<Bytes> gzip_decompress(std::span<const std::uint8_t> input, std::size_t max_output = kMaxDecompressedPayload);

}  // namespace murmo::stt::volc_asr
