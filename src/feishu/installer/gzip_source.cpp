/*
 * Inflates a gzip stream held in memory piece by piece: each read continues the zlib state set up
 * by the constructor and fills part of the caller's buffer. Zero bytes for a non-empty buffer
 * means the stream's end was reached, while input that runs out before that is an error.
 */
#include "feishu/installer/gzip_source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace murmo::feishu::installer {

namespace {

AppError gzip_error(std::string_view what, const z_stream& stream) {
    return AppError::io_text(stream.msg != nullptr ? fmt::format("{}: {}", what, stream.msg) : std::string(what));
}

}  // namespace

GzipMemorySource::GzipMemorySource(std::string_view compressed) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(compressed.size(), std::numeric_limits<uInt>::max()));
    // 16 + window bits: a gzip wrapper, not a raw or zlib one.
    ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
}

GzipMemorySource::~GzipMemorySource() {
    // inflateEnd is due only after a successful inflateInit2; read refuses to run in the other
    // case.
    if (ready_) inflateEnd(&stream_);
}

Result<std::size_t> GzipMemorySource::read(std::span<char> into) {
    if (!ready_) return fail(AppError::io_text("cannot start the gzip decoder"));
    if (ended_ || into.empty()) return 0;
    stream_.next_out = reinterpret_cast<Bytef*>(into.data());
    stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(into.size(), 1u << 30));
    const uInt wanted = stream_.avail_out;
    while (true) {
        const int status = inflate(&stream_, Z_NO_FLUSH);
        const std::size_t produced = wanted - stream_.avail_out;
        if (status == Z_STREAM_END) {
            ended_ = true;
            return produced;
        }
        if (status == Z_DATA_ERROR) return fail(gzip_error("corrupt gzip data", stream_));
        if (status == Z_MEM_ERROR) return fail(AppError::io_text("out of memory while decompressing"));
        if (status != Z_OK && status != Z_BUF_ERROR) return fail(gzip_error("gzip decoder failed", stream_));
        // Output already produced is handed over before running out of input is judged, so a cut
        // stream fails on a later read. Z_OK without output goes round again.
        if (produced > 0) return produced;
        if (stream_.avail_in == 0) return fail(AppError::io_text("unexpected end of gzip stream"));
    }
}

}  // namespace murmo::feishu::installer
