/*
 * Converts between the recogniser's data and the bytes of its binary messages. Outgoing frames
 * start with a fixed header and a payload size, followed by gzip-compressed JSON or by PCM made
 * from float samples. Incoming frames are checked for length before each field is read, then
 * unpacked if compressed, parsed, and reduced to a sequence number and an optional text. Failures
 * come back as error results, and the zlib streams are ended on each path once they were
 * initialised.
 */
#include "stt/volc_asr_frames.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <cmath>

#include "base/text.hpp"
#include "framework/json.hpp"

namespace murmo::stt::volc_asr {

namespace {

// A view, not a copy: the bytes must outlive it.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

constexpr std::array<std::uint8_t, 4> kFullClientHeader{0x11, 0x10, 0x11, 0x00};
constexpr std::array<std::uint8_t, 4> kAudioHeader{0x11, 0x20, 0x00, 0x00};
constexpr std::array<std::uint8_t, 4> kLastAudioHeader{0x11, 0x22, 0x00, 0x00};

// Most significant byte first: 258 is written as 00 00 01 02.
void append_u32_be(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// The caller must have checked that offset + 4 bytes exist. Widening before the shift keeps a high
// first byte out of a signed int's sign bit.
std::uint32_t read_u32_be(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
           (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

std::int16_t to_pcm_sample(float x) {
    if (x < -1.0f) x = -1.0f;
    if (x > 1.0f) x = 1.0f;
    float scaled = x * 32767.0f;
    // NaN fails both comparisons above and so passes the clamp. It must be caught before the cast,
    // because converting it to an integer is undefined. An ordinary 0.5 scales to 16383.5 and
    // becomes 16383.
    if (std::isnan(scaled)) return 0;
    // Within [-32767, 32767] after the clamp, so the conversion is exact truncation.
    return static_cast<std::int16_t>(scaled);
}

// Prefers the stream's own message, which can be more specific than the general text for the code.
std::string zlib_description(int code, const z_stream& stream) {
    if (stream.msg != nullptr) return stream.msg;
    return zError(code);
}

// Only reserves room for the payload. The size is already written, so the caller must append
// exactly payload_size bytes.
Bytes frame_with_header(const std::array<std::uint8_t, 4>& header, std::size_t payload_size) {
    Bytes frame;
    frame.reserve(kClientPrefixSize + payload_size);
    frame.insert(frame.end(), header.begin(), header.end());
    append_u32_be(frame, static_cast<std::uint32_t>(payload_size));
    return frame;
}

}  // namespace

// Existing content of out is kept, which lets the samples follow a frame header directly. The
// write position is taken after the resize, since that may move the buffer. A sample of -2 becomes
// FE FF.
void append_pcm_bytes(std::span<const float> samples, Bytes& out) {
    std::size_t start = out.size();
    out.resize(start + samples.size() * 2);
    std::uint8_t* cursor = out.data() + start;
    for (float x : samples) {
        auto value = static_cast<std::uint16_t>(to_pcm_sample(x));
        *cursor++ = static_cast<std::uint8_t>(value & 0xFF);
        *cursor++ = static_cast<std::uint8_t>(value >> 8);
    }
}

Bytes to_pcm_bytes(std::span<const float> samples) {
    Bytes out;
    append_pcm_bytes(samples, out);
    return out;
}

// An empty span is valid and gives a frame of just the prefix with size 0, which is how a
// recording without leftover samples ends.
Bytes encode_audio_frame(std::span<const float> samples, bool last) {
    Bytes frame = frame_with_header(last ? kLastAudioHeader : kAudioHeader, samples.size() * 2);
    append_pcm_bytes(samples, frame);
    return frame;
}

Result<Bytes> gzip_compress(std::span<const std::uint8_t> input) {
    z_stream stream{};
    // 15 window bits + 16 asks zlib for a gzip wrapper with its plain 10-byte header.
    int rc = deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return fail(AppError::stt(fmt::format("gzip write: {}", zlib_description(rc, stream))));
    // deflateBound is the worst case for this input, so the single finishing pass below has enough
    // output space.
    Bytes out(deflateBound(&stream, static_cast<uLong>(input.size())));
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    rc = deflate(&stream, Z_NO_FLUSH);
    // Z_BUF_ERROR only says that no progress was possible and is not fatal; the finishing pass
    // still completes the stream.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
        std::string description = zlib_description(rc, stream);
        deflateEnd(&stream);
        return fail(AppError::stt(fmt::format("gzip write: {}", description)));
    }
    rc = deflate(&stream, Z_FINISH);
    if (rc != Z_STREAM_END) {
        std::string description = zlib_description(rc, stream);
        deflateEnd(&stream);
        return fail(AppError::stt(fmt::format("gzip finish: {}", description)));
    }
    // Cuts the worst-case buffer down to the bytes really written, before deflateEnd releases the
    // stream's state.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Inflates through a fixed 16 KiB chunk, because the output size is not known beforehand. Z_OK
// means another round, until the stream ends, fails or passes the limit.
Result<Bytes> gzip_decompress(std::span<const std::uint8_t> input, std::size_t max_output) {
    z_stream stream{};
    int rc = inflateInit2(&stream, 15 + 16);
    if (rc != Z_OK) return fail(AppError::stt(fmt::format("gunzip: {}", zlib_description(rc, stream))));
    Bytes out;
    std::array<std::uint8_t, 16 * 1024> chunk{};
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    while (true) {
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&stream, Z_NO_FLUSH);
        std::size_t produced = chunk.size() - stream.avail_out;
        // Tested before the append, so out never grows beyond max_output; a result of exactly that
        // size is still accepted.
        if (out.size() + produced > max_output) {
            inflateEnd(&stream);
            return fail(AppError::stt(fmt::format("gunzip: decompressed payload exceeds {} bytes", max_output)));
        }
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(produced));
        // Comes after the append because the call that reports the end can also deliver the last
        // bytes.
        if (rc == Z_STREAM_END) break;
        // The input ran out before the end of the gzip stream. Empty input ends here too.
        if (rc == Z_BUF_ERROR && stream.avail_in == 0) {
            inflateEnd(&stream);
            return fail(AppError::stt("gunzip: unexpected end of file"));
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            std::string description = zlib_description(rc, stream);
            inflateEnd(&stream);
            return fail(AppError::stt(fmt::format("gunzip: {}", description)));
        }
    }
    inflateEnd(&stream);
    return out;
}

Result<Bytes> encode_full_client_request(std::span<const std::uint8_t> payload) {
    auto compressed = gzip_compress(payload);
    if (!compressed) return fail(compressed.error());
    Bytes frame = frame_with_header(kFullClientHeader, compressed->size());
    frame.insert(frame.end(), compressed->begin(), compressed->end());
    return frame;
}

// Errors reported by the service and damaged frames both come back as failures, so a returned
// response has a sequence number and parsed JSON behind it, though not necessarily a text.
Result<ServerResponse> decode_server_response(std::span<const std::uint8_t> frame) {
    const std::size_t n = frame.size();
    if (n < 4) return fail(AppError::stt(fmt::format("Server frame too short: {} bytes", n)));

    // The error code is read at byte 4, the message size at 8 and the message at 12. A frame too
    // short for these still gives an error, with code 0 or "unknown" in their place.
    if (frame[1] >= 0xF0) {
        // An error frame is never decompressed, whatever byte 2 says.
        std::uint32_t code = n >= 8 ? read_u32_be(frame, 4) : 0;
        std::string message = "unknown";
        if (n >= 12) {
            std::uint64_t size = read_u32_be(frame, 8);
            if (12 + size <= n) message = base::to_valid_utf8(as_text(frame.subspan(12, static_cast<std::size_t>(size))));
        }
        return fail(AppError::stt(fmt::format("Volc ASR server error {}: {}", code, message)));
    }

    if (n < 12) return fail(AppError::stt(fmt::format("Server response frame too short: {} bytes", n)));
    auto sequence = static_cast<std::int32_t>(read_u32_be(frame, 4));
    // Held in 64 bits so that adding 12 cannot wrap, even for a size of 0xFFFFFFFF. With 20 bytes
    // in the frame, a size of 9 needs 21 and is refused; 8 just fits.
    std::uint64_t size = read_u32_be(frame, 8);
    if (n < 12 + size) {
        return fail(AppError::stt(fmt::format("Truncated payload: expected {} bytes, got {}", size, n - 12)));
    }
    auto payload = frame.subspan(12, static_cast<std::size_t>(size));

    // Declared outside the branch because payload becomes a view of it and is still read by the
    // parser below.
    Bytes inflated;
    if ((frame[2] & 0x0F) == 1) {
        auto decompressed = gzip_decompress(payload);
        if (!decompressed) return fail(decompressed.error());
        inflated = std::move(*decompressed);
        payload = inflated;
    }

    auto parsed = framework::parse_bounded_json(as_text(payload), kMaxDecompressedPayload);
    if (!parsed) return fail(AppError::stt(fmt::format("Parse server response JSON: {}", parsed.error())));
    const Json& document = *parsed;

    ServerResponse response;
    response.sequence = sequence;
    // JSON without a result text is not an error: the response then carries only its sequence.
    if (document.is_object()) {
        auto result = document.find("result");
        if (result != document.end() && result->is_object()) {
            auto text = result->find("text");
            // Empty text counts as no text, so it cannot replace an earlier, fuller result in the
            // collector.
            if (text != result->end() && text->is_string() && !text->get_ref<const std::string&>().empty()) {
                response.text = text->get<std::string>();
            }
        }
    }
    return response;
}

}  // namespace murmo::stt::volc_asr
