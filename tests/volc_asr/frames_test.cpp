/*
 * Checks the binary frames exchanged with the speech recognition service, byte by byte in both
 * directions. Outgoing tests cover the conversion of samples to PCM, the audio frames and the
 * opening request with its compressed JSON. Incoming tests build service frames with small
 * helpers, decode them and compare the text and sequence or the exact error. The remaining tests
 * cover the quoting of text for logs and the connection id.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "stt/volc_asr.hpp"
#include "stt/volc_asr_frames.hpp"

namespace murmo::stt::volc_asr {
namespace {

// Takes plain integers so that hex values and characters can be mixed in one list without
// narrowing errors.
Bytes bytes_of(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

void append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

void append_u32(Bytes& out, std::uint32_t value) {
    // Writes the highest byte first, as the frames expect: 6400 becomes 00 00 19 00.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A service frame: header bytes, then two 32-bit fields, then the payload.
Bytes service_frame(std::uint8_t byte1, std::uint8_t byte2, std::uint32_t first, std::uint32_t second, const Bytes& payload) {
    // In result frames the first field is the sequence number; in error frames it is the error
    // code. The second field is the declared payload size. It is passed separately from the
    // payload, so tests can declare a size that does not match.
    Bytes frame{0x11, byte1, byte2, 0x00};
    append_u32(frame, first);
    append_u32(frame, second);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes gzipped(const std::string& text) { return *gzip_compress(text_bytes(text)); }

// Values are clamped to the range -1 to 1, multiplied by 32767 and cut toward zero: 0.5 gives
// 16383.5 and so 16383, and -0.5 gives -16383. Both ends use the same factor, so -32768 does not
// occur here. NaN becomes 0.
TEST(VolcPcmTest, SamplesAreClampedScaledAndTruncated) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> samples{1.5f, -1.5f, 0.5f, -0.5f, 0.0f, nan, 1.0f, -1.0f};
    std::vector<std::int16_t> expected{32767, -32767, 16383, -16383, 0, 0, 32767, -32767};
    Bytes pcm = to_pcm_bytes(samples);
    ASSERT_EQ(pcm.size(), samples.size() * 2);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Samples are stored low byte first, unlike the big-endian fields of the frame header. The
        // cast to 16 bits restores the sign.
        auto value = static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
        EXPECT_EQ(value, expected[i]) << "sample " << i;
    }
    EXPECT_TRUE(to_pcm_bytes({}).empty());
}

TEST(VolcAudioFrameTest, HeadersAndSizes) {
    std::vector<float> samples(3200, 0.25f);
    Bytes frame = encode_audio_frame(samples, false);
    // 3200 samples of two bytes make 6400, plus 8 bytes of header. The size field holds only the
    // 6400, which is 0x1900.
    ASSERT_EQ(frame.size(), 6408u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 8), bytes_of({0x11, 0x20, 0x00, 0x00, 0x00, 0x00, 0x19, 0x00}));

    // The last frame differs in its second byte, 0x22 instead of 0x20. It may carry no audio at
    // all, so a stream can be ended without further samples.
    EXPECT_EQ(encode_audio_frame({}, true), bytes_of({0x11, 0x22, 0x00, 0x00, 0, 0, 0, 0}));
    Bytes last = encode_audio_frame(std::vector<float>(1600, 0.0f), true);
    // 1600 samples are 3200 bytes, which is 0x0C80.
    EXPECT_EQ(Bytes(last.begin(), last.begin() + 8), bytes_of({0x11, 0x22, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x80}));
}

VolcAsrEngine engine_with(std::vector<std::string> hotwords, std::string language = "zh-CN") {
    VolcAsrRuntimeConfig config;
    config.language = std::move(language);
    config.hotwords = std::move(hotwords);
    return VolcAsrEngine(std::move(config));
}

TEST(VolcOpeningRequestTest, WithoutHotwordsHasNoCorpus) {
    auto payload = engine_with({}).build_full_client_payload(16000);
    // Comparing the dumped text also fixes the key order, which is alphabetical at each level.
    // Without hotwords, enable_ddc is false and the corpus member is absent rather than empty.
    EXPECT_EQ(payload.dump(),
              R"({"audio":{"bits":16,"channel":1,"format":"pcm","language":"zh-CN","rate":16000},)"
              R"("request":{"enable_ddc":false,"enable_itn":true,"enable_punc":true,"model_name":"bigmodel"},)"
              R"("user":{"uid":"murmo"}})");
}

TEST(VolcOpeningRequestTest, HotwordsBecomeAnEmbeddedCorpusKeptWhole) {
    // The hotword context is itself a JSON document stored as a string, which is why its quotes
    // appear escaped. The repeated word is kept, and having hotwords turns enable_ddc on.
    auto payload = engine_with({"Murmo", "Murmo", "语音"}, "en-US").build_full_client_payload(16000);
    EXPECT_EQ(payload.dump(),
              R"({"audio":{"bits":16,"channel":1,"format":"pcm","language":"en-US","rate":16000},)"
              R"("request":{"corpus":{"context":"{\"hotwords\":[{\"word\":\"Murmo\"},{\"word\":\"Murmo\"},{\"word\":\"语音\"}]}"},)"
              R"("enable_ddc":true,"enable_itn":true,"enable_punc":true,"model_name":"bigmodel"},)"
              R"("user":{"uid":"murmo"}})");
}

TEST(VolcOpeningRequestTest, FullClientFrameCarriesTheGzipOfTheJson) {
    // The hotword contains a quote, so it is escaped once in the inner document and again in the
    // outer one; the round trip must bring back the same text.
    std::string json = engine_with({"a\"b"}).build_full_client_payload(16000).dump();
    auto frame = encode_full_client_request(text_bytes(json));
    ASSERT_TRUE(frame.has_value());
    // 8 bytes of frame header and the 10 bytes of a fixed gzip header. This must be fatal, as the
    // checks below index into both.
    ASSERT_GT(frame->size(), 8u + 10u);
    EXPECT_EQ(Bytes(frame->begin(), frame->begin() + 4), bytes_of({0x11, 0x10, 0x11, 0x00}));
    // The top byte is widened to unsigned first; shifted left by 24 as a signed int, a large value
    // would reach the sign bit.
    std::uint32_t size = (std::uint32_t{(*frame)[4]} << 24) | ((*frame)[5] << 16) | ((*frame)[6] << 8) | (*frame)[7];
    // The field counts the compressed bytes after the header, not the length of the JSON.
    EXPECT_EQ(size, frame->size() - 8);
    // A plain gzip header: magic, deflate, no flags (no name, comment or extra field).
    EXPECT_EQ((*frame)[8], 0x1F);
    EXPECT_EQ((*frame)[9], 0x8B);
    EXPECT_EQ((*frame)[10], 0x08);
    EXPECT_EQ((*frame)[11], 0x00);
    auto inflated = gzip_decompress(std::span(*frame).subspan(8));
    ASSERT_TRUE(inflated.has_value());
    EXPECT_EQ(std::string(inflated->begin(), inflated->end()), json);
}

// A gzip-compressed result frame with the given sequence and JSON.
Bytes gzip_result(std::uint32_t sequence, const std::string& json) {
    Bytes payload = gzipped(json);
    // The declared size is that of the compressed payload. The third byte marks the payload as
    // gzip in its low nibble, which is 0 in the plain frames below.
    return service_frame(0x90, 0x11, sequence, static_cast<std::uint32_t>(payload.size()), payload);
}

// A missing, empty or non-string text gives no text but is not an error, and the sequence is still
// returned. The sequence field is read as signed, so FF FF FF FF becomes -1.
TEST(VolcDecodeTest, ResultFrames) {
    struct Case {
        const char* name;
        Bytes frame;
        std::optional<std::string> text;
        std::int32_t sequence;
    };
    Bytes plain = text_bytes(R"({"result":{"text":"plain"}})");
    auto plain_size = static_cast<std::uint32_t>(plain.size());
    Bytes with_trailer = service_frame(0x90, 0x00, 3, plain_size, plain);
    // Added after the frame was built, so the declared size still covers only the JSON and the
    // decoder must stop there.
    append(with_trailer, "trailing bytes");
    std::vector<Case> cases{
        {"gzip text", gzip_result(2, R"({"result":{"text":"你好","utterances":[]},"audio_info":{}})"), "你好", 2},
        {"empty text", gzip_result(4, R"({"result":{"text":""}})"), std::nullopt, 4},
        {"text that is a number, sequence FF FF FF FF", gzip_result(0xFFFFFFFF, R"({"result":{"text":42}})"), std::nullopt, -1},
        {"no result member", gzip_result(5, R"({"code":0})"), std::nullopt, 5},
        {"plain JSON, serialization nibble 0", service_frame(0x90, 0x00, 3, plain_size, plain), "plain", 3},
        {"bytes after the payload are ignored", with_trailer, "plain", 3},
        {"a document that is not an object", service_frame(0x91, 0x10, 7, 5, text_bytes("[1,2]")), std::nullopt, 7},
    };
    for (const auto& c : cases) {
        auto decoded = decode_server_response(c.frame);
        ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error().detail();
        EXPECT_EQ(decoded->text, c.text) << c.name;
        EXPECT_EQ(decoded->sequence, c.sequence) << c.name;
    }
}

// Errors are recognised by the high nibble F in the second byte. If such a frame is incomplete, it
// still yields a server error: a code that does not fit reads as 0 and a message shorter than
// declared becomes "unknown". Result frames are stricter and report the truncation itself.
TEST(VolcDecodeTest, MalformedAndErrorFramesFailWithTheirTexts) {
    struct Case {
        const char* name;
        Bytes frame;
        std::string text;  // exact, or a prefix when it ends with "…"
    };
    Bytes error_with_message = service_frame(0xF0, 0x00, 1013, 14, text_bytes("quota exceeded"));
    Bytes error_declaring_100 = service_frame(0xF0, 0x00, 45000001, 100, text_bytes("12345678"));
    // The third byte claims gzip, but error messages are read as plain text. 0xFF and the lone
    // lead byte 0xE4 each become one replacement character.
    Bytes error_bad_utf8 = service_frame(0xFF, 0x11, 7, 4, bytes_of({'o', 0xFF, 'k', 0xE4}));
    // Forty zero bytes are no gzip stream either, but the size is checked before decompression, so
    // the error must be about the length.
    Bytes declared_100_got_40 = service_frame(0x90, 0x11, 1, 100, Bytes(40, 0));
    Bytes empty_document = service_frame(0x90, 0x00, 1, 0, {});
    Bytes not_gzip = service_frame(0x90, 0x11, 1, 5, text_bytes("hello"));
    Bytes gzip = gzipped(R"({"result":{"text":"cut"}})");
    // A gzip stream ends with an 8-byte trailer of checksum and length. Removing 6 bytes damages
    // it, while the declared size matches what is left, so the length check passes and
    // decompression has to notice.
    Bytes cut_gzip = service_frame(0x90, 0x11, 1, static_cast<std::uint32_t>(gzip.size() - 6), Bytes(gzip.begin(), gzip.end() - 6));
    Bytes not_json = service_frame(0x90, 0x10, 1, 8, text_bytes("not json"));
    // The compression is intact and only the JSON inside is unfinished, so decompression succeeds
    // and the parser must report the error.
    Bytes gzip_not_json = gzipped("{\"result\":");
    Bytes gzip_cut_json = service_frame(0x90, 0x11, 1, static_cast<std::uint32_t>(gzip_not_json.size()), gzip_not_json);

    // The size near 4 GiB tests the arithmetic: adding the 12 header bytes to 0xFFFFFFFF in 32
    // bits would wrap to 11 and hide the truncation.
    std::vector<Case> cases{
        {"empty frame", {}, "Server frame too short: 0 bytes"},
        {"3 bytes", bytes_of({0x11, 0xF0, 0x11}), "Server frame too short: 3 bytes"},
        {"6-byte error frame", bytes_of({0x11, 0xF0, 0x00, 0x00, 0x00, 0x01}), "Volc ASR server error 0: unknown"},
        {"error frame with message", error_with_message, "Volc ASR server error 1013: quota exceeded"},
        {"error frame declaring 100 bytes", error_declaring_100, "Volc ASR server error 45000001: unknown"},
        {"error frame, invalid UTF-8, gzip nibble ignored", error_bad_utf8, "Volc ASR server error 7: o\uFFFDk\uFFFD"},
        {"11-byte result", bytes_of({0x11, 0x90, 0x11, 0, 0, 0, 0, 1, 0, 0, 0}), "Server response frame too short: 11 bytes"},
        {"truncated payload", declared_100_got_40, "Truncated payload: expected 100 bytes, got 40"},
        {"size near 4 GiB", service_frame(0x90, 0x11, 1, 0xFFFFFFFF, {}), "Truncated payload: expected 4294967295 bytes, got 0"},
        {"empty document", empty_document, "Parse server response JSON: …"},
        {"payload not gzip", not_gzip, "gunzip: …"},
        {"gzip cut short", cut_gzip, "gunzip: …"},
        {"not JSON", not_json, "Parse server response JSON: …"},
        {"gzip of broken JSON", gzip_cut_json, "Parse server response JSON: …"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_server_response(c.frame);
        ASSERT_FALSE(decoded.has_value()) << c.name;
        EXPECT_EQ(decoded.error().kind(), ErrorKind::Stt) << c.name;
        const std::string& detail = decoded.error().detail();
        constexpr std::string_view ellipsis = "…";
        if (c.text.ends_with(ellipsis)) {
            // The ellipsis is several bytes long in UTF-8, so its size is subtracted instead of a
            // single character.
            std::string prefix = c.text.substr(0, c.text.size() - ellipsis.size());
            // The detail must be longer than the prefix, because the library's own explanation has
            // to follow it.
            EXPECT_TRUE(detail.starts_with(prefix) && detail.size() > prefix.size()) << c.name << ": " << detail;
        } else {
            EXPECT_EQ(detail, c.text) << c.name;
        }
    }
}

TEST(VolcDecodeTest, DecompressionIsBounded) {
    // 65 MiB of zeros shrinks to about 65 KiB; inflating it whole would be a memory bomb.
    Bytes bomb = *gzip_compress(Bytes(65u * 1024u * 1024u, 0));
    // The frame is well formed and its size is correct, so only the limit on the inflated data can
    // reject it.
    auto decoded = decode_server_response(service_frame(0x90, 0x11, 1, static_cast<std::uint32_t>(bomb.size()), bomb));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_TRUE(decoded.error().detail().starts_with("gunzip: decompressed payload exceeds")) << decoded.error().detail();
}

TEST(VolcQuotedTest, EscapesLikeTheTranscriptLogLine) {
    EXPECT_EQ(quoted("say \"hi\"\\\n\t\r\x01\x7f ok 好"), R"("say \"hi\"\\\n\t\r\u{1}\u{7f} ok 好")");
    EXPECT_EQ(quoted(""), "\"\"");
}

// In the usual layout, hyphens stand at positions 8, 13, 18 and 23, and position 14 holds the
// version digit.
TEST(VolcConnectIdTest, IsALowerCaseVersion4Uuid) {
    std::string id = new_connect_id();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[i], '-');
    EXPECT_EQ(id[14], '4');
    // The first digit of the fourth group carries the variant in its top two bits, binary 10,
    // which leaves the values 8, 9, a and b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    // The cast is needed because isdigit is undefined for negative values, which a plain char may
    // hold.
    for (char c : id) EXPECT_TRUE(c == '-' || std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'));
    // A second call must give a different id, so a constant or cached value would fail.
    EXPECT_NE(new_connect_id(), id);
}

}  // namespace
}  // namespace murmo::stt::volc_asr
