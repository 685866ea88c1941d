// Feeds arbitrary bytes to the cloud recogniser's frame decoder: it must fail cleanly or
// decode, never crash, read out of bounds or run away with memory.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/text.hpp"
#include "stt/volc_asr_frames.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using murmo::fuzz::expect;
    auto decoded = murmo::stt::volc_asr::decode_server_response(std::span(data, size));
    if (decoded) {
        if (decoded->text) {
            expect(!decoded->text->empty(), "a present text is empty");
            expect(murmo::base::is_valid_utf8(*decoded->text), "the text is not UTF-8", *decoded->text);
        }
    } else {
        expect(!decoded.error().detail().empty(), "a failure without a description");
    }
    return 0;
}
