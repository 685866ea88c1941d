// Feeds arbitrary bytes to the frame decoder: it must fail cleanly or decode, never crash,
// read out of bounds or run away with memory.

#include <cstddef>
#include <cstdint>
#include <span>

#include "stt/volc_asr_frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoded = murmo::stt::volc_asr::decode_server_response(std::span(data, size));
    if (decoded && decoded->text && decoded->text->empty()) __builtin_trap();  // a present text is never empty
    if (!decoded && decoded.error().detail().empty()) __builtin_trap();
    return 0;
}
