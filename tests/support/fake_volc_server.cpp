/*
 * Plays the server side of a binary WebSocket speech protocol. For each connection serve() reads
 * the opening request, sends the scripted opening reply, then takes audio frames until the last
 * one, a scripted close or the client's departure. What it sees goes into one record_ under
 * mutex_, shared by all connections, and its return paths go through finish(), which wakes
 * wait_finished(). Unexpected input is noted in the record, and only a bad opening message ends
 * the conversation.
 */
#include "support/fake_volc_server.hpp"

#include <strings.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "stt/volc_asr_frames.hpp"

namespace murmo::test {

namespace {

namespace frames = stt::volc_asr;

// Writes the highest byte first: 0x01020304 becomes 01 02 03 04.
void append_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The caller must make sure that four bytes exist at the offset. The cast to unsigned char matters
// where char is signed: a byte 0x80 would otherwise extend to 0xFFFFFF80 and overwrite the bytes
// already read.
std::uint32_t read_u32(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// The span only borrows the text, which must outlive it.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Layout: four header bytes, the sequence, the payload size, the payload. The size counts the
// bytes as sent, so after compression. Uncompressed "{}" with sequence 1 gives 11 90 10 00, 00 00
// 00 01, 00 00 00 02, 7B 7D. A negative sequence goes out in two's complement, -2 as FF FF FF FE.
std::string volc_result_frame(std::int32_t sequence, const std::string& json, bool gzip) {
    std::string payload = json;
    if (gzip) {
        auto compressed = frames::gzip_compress(as_bytes(json));
        payload.assign(compressed->begin(), compressed->end());
    }
    // Built from a list of characters because a string literal would end at the zero byte.
    std::string frame{'\x11', '\x90', static_cast<char>(gzip ? 0x11 : 0x10), '\x00'};
    append_u32(frame, static_cast<std::uint32_t>(sequence));
    append_u32(frame, static_cast<std::uint32_t>(payload.size()));
    return frame + payload;
}

std::string volc_text_frame(std::int32_t sequence, const std::string& text) {
    nlohmann::json document = {{"result", {{"text", text}}}};
    return volc_result_frame(sequence, document.dump());
}

// Has the code where a result frame has its sequence, and the message is always sent uncompressed.
std::string volc_error_frame(std::uint32_t code, const std::string& message) {
    std::string frame{'\x11', '\xF0', '\x10', '\x00'};
    append_u32(frame, code);
    append_u32(frame, static_cast<std::uint32_t>(message.size()));
    return frame + message;
}

std::optional<std::string> FakeVolcRecord::header(std::string_view name) const {
    for (const auto& h : request_headers) {
        // Lengths are compared first, since strncasecmp looks at no more than name.size()
        // characters and would accept a longer header that merely begins with the name.
        if (h.name.size() == name.size() && ::strncasecmp(h.name.data(), name.data(), name.size()) == 0) return h.value;
    }
    return std::nullopt;
}

// The handler uses script_, mutex_ and record_, so server_ must also be constructed after them: a
// connection may arrive as soon as it runs.
FakeVolcServer::FakeVolcServer(FakeVolcScript script, WsServerOptions options)
    : script_(std::move(script)), server_([this](WsServerSession& session) { serve(session); }, std::move(options)) {}

// The flag is tested before waiting, so a handler that has already ended returns true at once. It
// is never reset, so later connections are not waited for.
bool FakeVolcServer::wait_finished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return finished_.wait_for(lock, timeout, [&] { return record_.finished; });
}

FakeVolcRecord FakeVolcServer::record() const {
    std::lock_guard lock(mutex_);
    return record_;
}

int FakeVolcServer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

void FakeVolcServer::serve(WsServerSession& session) {
    // Holds the lock for the change alone, never across a socket read or write, so record() stays
    // available while the handler waits for the client.
    auto note = [&](auto&& change) {
        std::lock_guard lock(mutex_);
        change(record_);
    };
    auto finish = [&] {
        note([&](FakeVolcRecord& r) {
            r.client_closed = session.client_closed();
            r.finished = true;
        });
        finished_.notify_all();
    };
    auto protocol_error = [&](std::string what) { note([&](FakeVolcRecord& r) { r.protocol_errors.push_back(std::move(what)); }); };
    // Reads until the client goes away, so that its close is seen and answered.
    auto drain = [&] {
        while (session.read()) {
        }
    };

    note([&](FakeVolcRecord& r) {
        r.target = session.target();
        r.request_headers = session.request_headers();
    });
    {
        std::lock_guard lock(mutex_);
        ++connections_;
    }

    auto opening = session.read();
    // Four header bytes and a four-byte size come before the payload; a shorter message would make
    // the subspan and read_u32 below run past its end.
    if (!opening || !opening->binary || opening->data.size() < 8) {
        protocol_error("no opening request");
        return finish();
    }
    const std::string& frame = opening->data;
    auto gunzipped = frames::gzip_decompress(as_bytes(frame).subspan(8));
    note([&](FakeVolcRecord& r) {
        r.opening_received = true;
        for (int i = 0; i < 4; ++i) r.opening_header[i] = static_cast<std::uint8_t>(frame[i]);
        // A 50-byte message must declare 42.
        r.opening_size_matches = read_u32(frame, 4) == frame.size() - 8;
        if (gunzipped) r.opening_json.assign(gunzipped->begin(), gunzipped->end());
    });
    // The scripted reply is still sent in this case, and opening_json stays empty.
    if (!gunzipped) protocol_error("opening payload is not gzip");

    switch (script_.opening) {
        case FakeVolcScript::Opening::Ack: session.write_binary(volc_result_frame(1, "{}")); break;
        case FakeVolcScript::Opening::Frame: session.write_binary(script_.opening_frame); break;
        case FakeVolcScript::Opening::Close:
            session.close();
            return finish();
        // Only the reply is left out; audio frames are still read and recorded below.
        case FakeVolcScript::Opening::Silence: break;
    }

    std::size_t audio_index = 0;
    while (true) {
        auto message = session.read();
        if (!message) return finish();
        if (!message->binary || message->data.size() < 8) {
            protocol_error("unexpected message");
            continue;
        }
        const std::string& data = message->data;
        FakeVolcAudioFrame audio;
        for (int i = 0; i < 4; ++i) audio.header[i] = static_cast<std::uint8_t>(data[i]);
        audio.declared_size = read_u32(data, 4);
        audio.payload_size = data.size() - 8;
        // Samples are 16-bit with the low byte first, unlike the sizes: 34 12 is 4660 and FF FF is
        // -1. An odd byte at the end is ignored, so five payload bytes give two samples.
        for (std::size_t i = 8; i + 1 < data.size(); i += 2) {
            auto low = static_cast<unsigned char>(data[i]);
            auto high = static_cast<unsigned char>(data[i + 1]);
            audio.samples.push_back(static_cast<std::int16_t>(low | (high << 8)));
        }
        bool last = audio.header[1] == 0x22;
        // A frame of unknown type is noted but then handled as audio-only, so it also advances
        // audio_index.
        if (audio.header[1] != 0x20 && !last) protocol_error("unexpected frame type");
        note([&](FakeVolcRecord& r) { r.audio_frames.push_back(std::move(audio)); });

        if (!last) {
            if (auto replies = script_.after_audio.find(audio_index); replies != script_.after_audio.end()) {
                for (const auto& reply : replies->second) session.write_binary(reply);
            }
            // Checked after the replies, so with index 1 in both settings the second frame gets
            // its replies before the close. An unset value equals no index.
            if (script_.close_after_audio == audio_index) {
                session.close();
                return finish();
            }
            ++audio_index;
            continue;
        }

        if (script_.delay_after_last.count() > 0) std::this_thread::sleep_for(script_.delay_after_last);
        for (const auto& reply : script_.after_last) session.write_binary(reply);
        if (script_.close_after_last) session.close();
        // Needed before finish(), which reads client_closed at that moment. With close_after_last
        // off, this is also what keeps the connection open and silent.
        drain();
        return finish();
    }
}

}  // namespace murmo::test
