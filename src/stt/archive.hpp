#pragma once
// Unpacking of the model archives: a bzip2 stream read from a file and a tar reader fed
// from it, both streaming, so memory stays small whatever the archive's size.
//
// What lands on disk is constrained: entries are placed only below the destination folder
// (absolute paths and ".." components are refused, and so are links whose target is
// absolute or climbs with ".."), devices and fifos are never created, and every file is
// written under a temporary name and renamed into place once complete, so no half-written
// file ever carries a final name. Refused entries are skipped with a warning and the
// unpacking goes on.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <bzlib.h>

#include "error/app_error.hpp"

namespace murmo::stt::archive {

// A stream of bytes read in pieces; read returns 0 at the end.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual Result<std::size_t> read(std::span<char> into) = 0;
};

// The decompressed bytes of one bzip2 stream in a file, read through an 8 KiB buffer.
class Bz2FileSource final : public ByteSource {
    struct OpenedFile {
        std::FILE* file;
    };

public:
    // Fails with the operating system's error when the file cannot be opened.
    static Result<std::unique_ptr<Bz2FileSource>> open(const std::filesystem::path& path);
    explicit Bz2FileSource(OpenedFile opened);  // through open() only
    ~Bz2FileSource() override;
    Bz2FileSource(const Bz2FileSource&) = delete;
    Bz2FileSource& operator=(const Bz2FileSource&) = delete;

    Result<std::size_t> read(std::span<char> into) override;

private:
    std::FILE* file_;
    bz_stream stream_{};
    bool decoder_ready_ = false;
    bool input_ended_ = false;
    bool stream_ended_ = false;
    std::vector<char> input_;
};

// One entry of a tar stream as its headers describe it (GNU long names and pax records
// applied).
struct TarEntry {
    std::string name;
    std::string link;
    char type = '0';
    // Bytes of data that follow the header (links and folders carry none, whatever their
    // size field says).
    std::uint64_t size = 0;
    std::uint32_t mode = 0;
    std::int64_t mtime = 0;

    bool is_regular_file() const { return type == '0' || type == '\0' || type == '7'; }
};

// Walks the entries of a tar stream (GNU and pax formats). Nothing is written anywhere:
// the caller decides what to do with each entry and its data.
class TarReader {
public:
    explicit TarReader(ByteSource& source);
    ~TarReader();
    TarReader(const TarReader&) = delete;
    TarReader& operator=(const TarReader&) = delete;

    // The next entry, skipping whatever the caller left unread of the previous one; none at
    // the end of the archive. Errors: AppError::Io with the reader's description.
    Result<std::optional<TarEntry>> next();
    // Hands the current entry's data to the sink in pieces; at most once per entry. A
    // failure of the sink ends the reading with that error.
    VoidResult read_data(const std::function<VoidResult(std::string_view)>& sink);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Reads a tar stream to its end and writes its entries below `destination`, which must
// exist. Existing files are replaced; modification times come from the archive. Errors
// carry the reader's description (AppError::Io with that text).
VoidResult unpack_tar(ByteSource& source, const std::filesystem::path& destination);

}  // namespace murmo::stt::archive
