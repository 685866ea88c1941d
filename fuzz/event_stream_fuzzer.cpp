// Feeds arbitrary bytes to the reader of a chat service's event stream, then each payload to
// the reader of a streamed chunk, and the bytes as a whole to the reader of a whole reply.
// However the stream is cut into pieces, the same payloads come out, each valid UTF-8 with
// no surrounding space; a reader whose buffer bound is met gives up with an error after
// handing over only payloads the unbounded reader also handed over.
//
// The first byte chooses where the pieces are cut; the rest is the stream.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "polish/event_stream.hpp"
#include "polish/wire.hpp"
#include "support.hpp"

namespace {

using namespace murmo;
using namespace murmo::polish;
using murmo::fuzz::expect;

struct Outcome {
    std::vector<std::string> payloads;
    bool failed = false;
};

// Piece lengths from 1 to 64, drawn from a small generator seeded by the input.
class Cuts {
public:
    explicit Cuts(std::uint8_t seed) : state_(seed * 2654435761u + 1) {}
    std::size_t next() {
        state_ = state_ * 1103515245u + 12345u;
        return 1 + (state_ >> 16) % 64;
    }

private:
    std::uint32_t state_;
};

Outcome read_in_pieces(std::string_view stream, std::size_t max_pending, const std::optional<std::uint8_t>& seed,
                       bool byte_by_byte) {
    Outcome outcome;
    EventStreamReader reader(max_pending);
    const PayloadHandler keep = [&outcome](std::string_view payload) -> murmo::Result<StreamFlow> {
        outcome.payloads.emplace_back(payload);
        return StreamFlow::Continue;
    };
    std::optional<Cuts> cuts;
    if (seed) cuts.emplace(*seed);
    while (!stream.empty()) {
        const std::size_t length = byte_by_byte ? 1 : cuts ? cuts->next() : stream.size();
        const auto piece = stream.substr(0, length);
        stream.remove_prefix(piece.size());
        auto flow = reader.feed(piece, keep);
        if (!flow) {
            outcome.failed = true;
            break;
        }
        expect(*flow == StreamFlow::Continue, "the reader stopped on its own");
        expect(reader.pending() <= max_pending, "pending bytes past the bound");
    }
    return outcome;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void check_payload(std::string_view payload) {
    expect(!payload.empty(), "an empty payload");
    expect(base::is_valid_utf8(payload), "a payload that is not UTF-8", payload);
    expect(!is_space(payload.front()) && !is_space(payload.back()), "a payload with surrounding space", payload);
    expect(payload.find_first_of("\r\n") == std::string_view::npos, "a payload across lines", payload);
    (void)decode_stream_chunk(payload);
}

bool starts_with(const std::vector<std::string>& all, const std::vector<std::string>& prefix) {
    if (prefix.size() > all.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (all[i] != prefix[i]) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t seed = data[0];
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    const auto whole = read_in_pieces(stream, EventStreamReader::kDefaultMaxPending, std::nullopt, false);
    expect(!whole.failed, "a small stream failed");
    for (const auto& payload : whole.payloads) check_payload(payload);

    const auto pieces = read_in_pieces(stream, EventStreamReader::kDefaultMaxPending, seed, false);
    expect(pieces.payloads == whole.payloads && !pieces.failed, "cutting the stream changed its payloads");
    if (stream.size() <= 4096) {
        const auto bytes = read_in_pieces(stream, EventStreamReader::kDefaultMaxPending, std::nullopt, true);
        expect(bytes.payloads == whole.payloads && !bytes.failed, "reading byte by byte changed the payloads");
    }

    // A bound the stream may well pass.
    const std::size_t small_bound = 16 + seed;
    const auto bounded = read_in_pieces(stream, small_bound, seed, false);
    expect(starts_with(whole.payloads, bounded.payloads), "a bounded reader handed over other payloads");
    expect(bounded.failed || bounded.payloads == whole.payloads, "a bounded reader lost payloads without failing");

    (void)decode_chat_response(stream);
    return 0;
}
