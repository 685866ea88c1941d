#pragma once
// The decompressed bytes of a gzip stream held in memory, read in pieces by the tar reader.

#include <string_view>

#include <zlib.h>

#include "error/app_error.hpp"
#include "stt/archive.hpp"

namespace murmo::feishu::installer {

class GzipMemorySource final : public stt::archive::ByteSource {
public:
    // The bytes must outlive the source.
    explicit GzipMemorySource(std::string_view compressed);
    ~GzipMemorySource() override;
    GzipMemorySource(const GzipMemorySource&) = delete;
    GzipMemorySource& operator=(const GzipMemorySource&) = delete;

    // Errors are AppError::Io with zlib's description.
    Result<std::size_t> read(std::span<char> into) override;

private:
    z_stream stream_{};
    bool ready_ = false;
    bool ended_ = false;
};

}  // namespace murmo::feishu::installer
