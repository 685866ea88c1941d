/*
 * Turns a transcript chunk into a JSON object, copying its values unchanged, empty text included.
 */
#include "stt/types.hpp"

namespace murmo::stt {

Json to_json(const TranscriptChunk& chunk) {
    return Json{{"text", chunk.text},
                {"segment_id", chunk.segment_id},
                {"is_final", chunk.is_final},
                {"duration_ms", chunk.duration_ms}};
}

}  // namespace murmo::stt
