/*
 * Turns a compressed tar stream into files, folders and links below a destination folder. Control
 * sits in unpack_tar, which asks TarReader for one entry at a time, checks where its path leads
 * and then creates it. Bytes are pulled the other way: TarReader asks BlockReader for exact
 * amounts, and BlockReader asks the ByteSource, which may be the bzip2 decoder here. All of them
 * share one forward-only position in the stream, so an entry's data and padding must be consumed
 * before the next header can be read. TarReader tracks this, and a caller may therefore leave an
 * entry's data untouched.
 */
#include "stt/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/logging.hpp"
#include "base/nul_text.hpp"

namespace murmo::stt::archive {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "murmo_lib::stt::model_manager";
// Headers and entry data in a tar stream are laid out in units of this size, so every read
// position derived from an entry size is rounded up to it.
constexpr std::size_t kBlock = 512;
constexpr std::size_t kInputBuffer = 8 * 1024;
// Largest piece handed to a sink at once. It bounds memory per reader, whatever size an entry
// claims.
constexpr std::size_t kCopyBuffer = 256 * 1024;

// Failures found by this reader carry a plain text instead of a system error code.
AppError unpack_error(std::string text) { return AppError::io_text(std::move(text)); }

// ---------------------------------------------------------------------------------------
// Reading whole pieces from a source that may hand out less than asked.

class BlockReader {
public:
    explicit BlockReader(ByteSource& source) : source_(source) {}

    // Fills `into` completely. Returns false when the source ended before the first byte.
    Result<bool> read_exact(std::span<char> into) {
        // A source may return short reads, so the loop asks again for the rest. Zero bytes mean
        // the end: before the first byte that is reported as false, which lets next() see an
        // archive that stops between blocks, while a stop halfway is an error. An empty span gives
        // true without touching the source.
        std::size_t filled = 0;
        while (filled < into.size()) {
            auto got = source_.read(into.subspan(filled));
            if (!got) return fail(std::move(got.error()));
            if (*got == 0) {
                if (filled == 0) return false;
                return fail(unpack_error("unexpected end of archive"));
            }
            filled += *got;
        }
        return true;
    }

    // Passes `size` bytes to the sink in pieces, then drops the padding to the next block.
    template <class Sink>
    VoidResult stream_entry_data(std::uint64_t size, Sink&& sink) {
        // An entry of 600 KiB arrives as pieces of 256, 256 and 88 KiB. With size 0 the sink is
        // never called and nothing is read. If the sink fails, the function returns at once and
        // the stream stays in the middle of the entry, so no further header can be read from it.
        std::uint64_t left = size;
        while (left > 0) {
            auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.size()));
            auto full = read_exact(std::span(buffer_.data(), piece));
            if (!full) return fail(std::move(full.error()));
            // The header promised these bytes, so even an end exactly between two pieces is a
            // truncated archive here.
            if (!*full) return fail(unpack_error("unexpected end of archive"));
            // The view points into the shared buffer, which the next piece overwrites. A sink must
            // copy whatever it wants to keep.
            if (auto written = sink(std::string_view(buffer_.data(), piece)); !written) return written;
            left -= piece;
        }
        return skip_padding(size);
    }

    // The source can only be read forward, so skipping means reading the bytes and dropping them.
    VoidResult skip_entry_data(std::uint64_t size) {
        return stream_entry_data(size, [](std::string_view) -> VoidResult { return {}; });
    }

    Result<std::string> read_entry_data(std::uint64_t size, std::uint64_t limit) {
        // Checked before any byte is read, so a header with a huge size cannot make the string
        // grow to it.
        if (size > limit) return fail(unpack_error("archive metadata entry is too large"));
        std::string data;
        auto read = stream_entry_data(size, [&](std::string_view piece) -> VoidResult {
            data.append(piece);
            return {};
        });
        if (!read) return fail(std::move(read.error()));
        return data;
    }

private:
    VoidResult skip_padding(std::uint64_t size) {
        // For 700 bytes, 700 % 512 is 188 and the padding is 324. For 1024 bytes the inner result
        // is 512, which the outer modulo turns into 0 instead of a whole extra block.
        std::size_t padding = (kBlock - size % kBlock) % kBlock;
        if (padding == 0) return {};
        std::array<char, kBlock> pad{};
        auto full = read_exact(std::span(pad.data(), padding));
        if (!full) return fail(std::move(full.error()));
        if (!*full) return fail(unpack_error("unexpected end of archive"));
        return {};
    }

    // Held by reference: the source must outlive the reader.
    ByteSource& source_;
    std::vector<char> buffer_ = std::vector<char>(kCopyBuffer);
};

// ---------------------------------------------------------------------------------------
// Header fields.

std::string_view field(const std::array<char, kBlock>& header, std::size_t offset, std::size_t length) {
    // A field that fills its whole width has no NUL. find then returns npos and substr keeps the
    // full length.
    std::string_view raw(header.data() + offset, length);
    return raw.substr(0, raw.find('\0'));
}

// Octal with surrounding spaces or NULs, or GNU base-256 for large values.
std::optional<std::uint64_t> numeric_field(const std::array<char, kBlock>& header, std::size_t offset,
                                           std::size_t length) {
    // The top bit of the first byte selects the binary form, since octal digits and spaces never
    // set it. The remaining seven bits are the start of a big-endian number.
    auto first = static_cast<unsigned char>(header[offset]);
    if (first & 0x80) {
        std::uint64_t value = first & 0x7f;
        for (std::size_t i = 1; i < length; ++i) {
            // The next shift by 8 would push out the top byte, so a value that does not fit in 64
            // bits gives none instead of a wrapped number.
            if (value >> 56) return std::nullopt;
            value = (value << 8) | static_cast<unsigned char>(header[offset + i]);
        }
        return value;
    }
    std::string_view raw(header.data() + offset, length);
    std::size_t i = 0;
    while (i < raw.size() && raw[i] == ' ') ++i;
    // "0000644" followed by a NUL gives 6 * 64 + 4 * 8 + 4 = 420.
    std::uint64_t value = 0;
    bool any = false;
    for (; i < raw.size() && raw[i] >= '0' && raw[i] <= '7'; ++i) {
        value = value * 8 + static_cast<std::uint64_t>(raw[i] - '0');
        any = true;
    }
    // Only spaces and NULs may follow the digits. A stray character such as '8' or a letter makes
    // the whole field invalid.
    for (; i < raw.size(); ++i) {
        if (raw[i] != ' ' && raw[i] != '\0') return std::nullopt;
    }
    // A blank field counts as zero, not as an error.
    if (!any) return 0;
    return value;
}

// Sums all header bytes as unsigned values, with the eight bytes of the checksum field itself
// counted as spaces, because the sum is computed before it is stored there. An all-zero block sums
// to 8 * 32 = 256 but stores 0, so it would fail here; next() has to test for it first.
bool checksum_matches(const std::array<char, kBlock>& header) {
    auto stored = numeric_field(header, 148, 8);
    if (!stored) return false;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
        sum += (i >= 148 && i < 156) ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(header[i]);
    }
    return sum == *stored;
}

bool all_zero(const std::array<char, kBlock>& header) {
    return std::ranges::all_of(header, [](char c) { return c == '\0'; });
}

// "len key=value\n" records of a pax extended header; only the keys we use are kept.
struct PaxOverrides {
    std::optional<std::string> path;
    std::optional<std::string> link_path;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> mtime;
};

// Each record starts with its own total length, counting the digits, the space and the newline.
// "12 path=abc\n" has its space at index 2, so the record text is the 8 characters from index 3,
// and 12 characters are removed before the next round. A repeated key overwrites the earlier
// value, and unknown keys are passed over.
VoidResult parse_pax(std::string_view data, PaxOverrides& out) {
    while (!data.empty()) {
        auto space = data.find(' ');
        if (space == std::string_view::npos) return fail(unpack_error("malformed pax extended header"));
        std::size_t length = 0;
        for (char c : data.substr(0, space)) {
            if (c < '0' || c > '9') return fail(unpack_error("malformed pax extended header"));
            length = length * 10 + static_cast<std::size_t>(c - '0');
        }
        // The lower bound matters for the subtraction below: with length at least space + 2,
        // length - space - 2 cannot wrap around.
        if (length <= space + 1 || length > data.size() || data[length - 1] != '\n') {
            return fail(unpack_error("malformed pax extended header"));
        }
        auto record = data.substr(space + 1, length - space - 2);
        data.remove_prefix(length);
        auto equals = record.find('=');
        if (equals == std::string_view::npos) return fail(unpack_error("malformed pax extended header"));
        auto key = record.substr(0, equals);
        auto value = record.substr(equals + 1);
        if ((key == "path" || key == "linkpath") && base::holds_nul(value)) {
            // The system would take the name only up to the NUL: another file than the one named.
            return fail(unpack_error("malformed pax extended header: a path holds a NUL character"));
        }
        if (key == "path") {
            out.path = std::string(value);
        } else if (key == "linkpath") {
            out.link_path = std::string(value);
        } else if (key == "size" || key == "mtime") {
            // Only whole seconds are kept: an mtime of "1700000000.5" becomes 1700000000.
            auto digits = value.substr(0, value.find('.'));
            std::uint64_t number = 0;
            bool negative = !digits.empty() && digits.front() == '-';
            if (negative) digits.remove_prefix(1);
            if (digits.empty()) return fail(unpack_error("malformed pax extended header"));
            for (char c : digits) {
                if (c < '0' || c > '9') return fail(unpack_error("malformed pax extended header"));
                number = number * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (key == "size") {
                out.size = number;
            } else {
                out.mtime = negative ? -static_cast<std::int64_t>(number) : static_cast<std::int64_t>(number);
            }
        }
    }
    return {};
}

// ---------------------------------------------------------------------------------------
// Where an entry may go.

// The entry's path as components below the destination, or none when it would leave it
// (absolute, or any ".." component). "." components and repeated slashes are dropped.
std::optional<fs::path> contained_path(std::string_view name) {
    // Works on the text alone and never looks at the disk. "./a//b" gives a/b, "a/../b" gives none
    // even though it would end up inside, and "" or "./" gives an empty path, which callers must
    // treat as the destination itself.
    if (name.starts_with('/')) return std::nullopt;
    fs::path relative;
    std::size_t start = 0;
    // The comparison is <= so that an empty name or a trailing slash still gets its last, empty
    // part, which is then dropped.
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        auto part = name.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") relative /= std::string(part);
        start = end + 1;
    }
    return relative;
}

// A symbolic link is kept only when its target is relative and never climbs: such a link
// points at or below its own folder, and chains of them cannot leave the destination
// either. (A climbing target can combine with another link to escape.)
bool link_target_stays_inside(std::string_view target) {
    // An empty target would pass contained_path as an empty path, so it is refused separately.
    if (target.empty()) return false;
    auto inside = contained_path(target);
    return inside.has_value();
}

std::string errno_text(int error) { return os_error_text(error); }

// Removes a file or link that stands where a link is to be made; folders stay.
VoidResult clear_non_directory(const fs::path& path, std::string_view name) {
    // Needed because symlink and link fail when the name already exists, for example on a second
    // unpacking into the same folder.
    struct stat info {};
    // lstat looks at a link itself and not at what it points to, so an existing link is removed
    // and its target stays. When the lookup fails, usually because nothing is there, the caller's
    // own link call reports any real problem.
    if (::lstat(path.c_str(), &info) != 0) return {};
    if (S_ISDIR(info.st_mode)) return fail(unpack_error(fmt::format("failed to unpack `{}`: a folder is in the way", name)));
    if (::unlink(path.c_str()) != 0) {
        return fail(unpack_error(fmt::format("failed to unpack `{}`: {}", name, errno_text(errno))));
    }
    return {};
}

// An archive may list a file before its folder, or leave the folder out, so each file and link
// prepares its own parents. Folders that already exist are no error.
VoidResult make_parent_folders(const fs::path& target, std::string_view name) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(unpack_error(fmt::format("failed to create folder for `{}`: {}", name, AppError::io(ec).detail())));
    return {};
}

// Owns a file being written under its temporary name; removes it unless committed.
class PartialFile {
public:
    // Takes ownership of the descriptor. The name must be one that may be deleted, since every
    // early return in unpack_file ends in the destructor.
    PartialFile(fs::path temp, int fd) : temp_(std::move(temp)), fd_(fd) {}
    ~PartialFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(temp_.c_str());
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    int fd() const { return fd_; }
    // Closes the file; an error reported by close means the data may not be on disk.
    int close() {
        int result = ::close(fd_);
        // Cleared even when close failed, so the destructor does not close the same number again
        // after it may have been given to another file.
        fd_ = -1;
        return result;
    }
    // To be called only after the rename; from then on the destructor leaves the temporary name
    // alone.
    void committed() { committed_ = true; }

private:
    fs::path temp_;
    int fd_;
    bool committed_ = false;
};

VoidResult write_all(int fd, std::string_view data) {
    // write may take only part of the data, so the rest is offered again. A call interrupted by a
    // signal before writing anything is repeated.
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(AppError::io_errno(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Writes the data under a temporary name, sets the time, closes and then renames. Any failure on
// the way leaves an earlier file at the target as it was, and PartialFile removes the temporary
// one.
VoidResult unpack_file(TarReader& reader, const fs::path& target, const TarEntry& entry) {
    const std::string& name = entry.name;
    if (auto made = make_parent_folders(target, name); !made) return made;
    // For "model.bin" this is ".model.bin.unpacking". It lies in the target's own folder because
    // rename cannot move a file across file systems.
    fs::path temp = target.parent_path() / ("." + target.filename().string() + ".unpacking");
    // Keeps only the read, write and execute bits: 04755 becomes 0755, so set-user-ID and similar
    // bits from the archive are dropped. A mode without any of these bits falls back to 0644.
    mode_t permissions = static_cast<mode_t>(entry.mode & 0777);
    if (permissions == 0) permissions = 0644;
    // O_TRUNC reuses a file left by an interrupted run. O_NOFOLLOW makes the open fail when a link
    // stands at the temporary name, instead of writing through it.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, permissions);
    if (fd < 0) return fail(unpack_error(fmt::format("failed to unpack `{}`: {}", name, errno_text(errno))));
    PartialFile partial(temp, fd);

    // The sink stores a write error here and reports success, so the remaining data is read and
    // dropped. The message below can then name the entry. A stream error met meanwhile is returned
    // first.
    std::optional<AppError> write_failure;
    auto streamed = reader.read_data([&](std::string_view piece) -> VoidResult {
        if (write_failure) return {};  // keep reading so the error names the write, not the stream
        if (auto written = write_all(partial.fd(), piece); !written) write_failure = written.error();
        return {};
    });
    if (!streamed) return streamed;
    if (write_failure) {
        return fail(unpack_error(fmt::format("failed to unpack `{}`: {}", name, write_failure->detail())));
    }
    // Comes after the last write, which would otherwise set the modification time to now, and
    // before the close, because it needs the descriptor. UTIME_OMIT leaves the access time alone.
    // The result is ignored: a wrong time does not fail the unpacking.
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(entry.mtime), 0}};
    (void)::futimens(partial.fd(), times);
    if (partial.close() != 0) {
        return fail(unpack_error(fmt::format("failed to unpack `{}`: {}", name, errno_text(errno))));
    }
    // Replaces an existing file or link at the target in one step, so a reader sees either the old
    // content or the complete new one. It fails if a folder stands there.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return fail(unpack_error(fmt::format("failed to unpack `{}`: {}", name, errno_text(errno))));
    }
    partial.committed();
    return {};
}

void warn_skipped(std::string_view name, std::string_view why) {
    log::warn(kLogTarget, "Skipping archive entry {}: {}", name, why);
}

}  // namespace

// ---------------------------------------------------------------------------------------

Bz2FileSource::Bz2FileSource(OpenedFile opened) : file_(opened.file), input_(kInputBuffer) {}

Bz2FileSource::~Bz2FileSource() {
    // Only a decoder that was started may be ended; when open() fails in between, the destructor
    // just closes the file.
    if (decoder_ready_) BZ2_bzDecompressEnd(&stream_);
    if (file_ != nullptr) std::fclose(file_);
}

Result<std::unique_ptr<Bz2FileSource>> Bz2FileSource::open(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) return fail(AppError::io_errno(errno));
    // The object owns the file from here on, so the error return below closes it. It is also
    // already at its final address, which the decoder needs because it remembers where stream_
    // lies.
    auto source = std::make_unique<Bz2FileSource>(OpenedFile{file});
    // Normal (not small-memory) decoding, no diagnostics on stderr.
    if (BZ2_bzDecompressInit(&source->stream_, 0, 0) != BZ_OK) {
        return fail(unpack_error("cannot start the bzip2 decoder"));
    }
    source->decoder_ready_ = true;
    return source;
}

// Returns as soon as some output exists, so a result shorter than the request is normal. Since 0
// tells callers that the stream has ended, the loop keeps feeding input until there is output, the
// end or an error. Unused input stays in input_ for the next call through next_in and avail_in.
Result<std::size_t> Bz2FileSource::read(std::span<char> into) {
    if (stream_ended_ || into.empty()) return 0;
    stream_.next_out = into.data();
    // The library counts in unsigned int, so a larger span is served only in part.
    stream_.avail_out = static_cast<unsigned>(std::min<std::size_t>(into.size(), 1u << 30));
    const unsigned wanted = stream_.avail_out;
    while (true) {
        // Refills only when the decoder has used everything, since the read overwrites the buffer
        // from its start.
        if (stream_.avail_in == 0 && !input_ended_) {
            std::size_t got = std::fread(input_.data(), 1, input_.size(), file_);
            // A short fread means either an error or the end of the file, and ferror tells them
            // apart.
            if (got < input_.size()) {
                if (std::ferror(file_)) return fail(AppError::io_errno(errno != 0 ? errno : EIO));
                input_ended_ = true;
            }
            stream_.next_in = input_.data();
            stream_.avail_in = static_cast<unsigned>(got);
        }
        int status = BZ2_bzDecompress(&stream_);
        std::size_t produced = wanted - stream_.avail_out;
        switch (status) {
            // Marks the end of the first bzip2 stream; bytes that follow it in the file are
            // ignored. The last output is still returned here, and later calls give 0.
            case BZ_STREAM_END: stream_ended_ = true; return produced;
            case BZ_OK: break;
            case BZ_DATA_ERROR: return fail(unpack_error("bzip2 data is corrupt"));
            case BZ_DATA_ERROR_MAGIC: return fail(unpack_error("not bzip2 data"));
            case BZ_MEM_ERROR: return fail(unpack_error("out of memory while decompressing"));
            default: return fail(unpack_error(fmt::format("bzip2 decoder failed ({})", status)));
        }
        if (produced > 0) return produced;
        // No output, no input left and no end mark: the file was cut off. Without this check the
        // loop would spin forever.
        if (stream_.avail_in == 0 && input_ended_) return fail(unpack_error("unexpected end of bzip2 stream"));
    }
}

struct TarReader::Impl {
    explicit Impl(ByteSource& source) : blocks(source) {}
    BlockReader blocks;
    // Data of the current entry not yet read (skipped by the next call to next()).
    std::uint64_t unread = 0;
    // Starts as true because there is no entry yet: the first next() skips nothing, and read_data
    // before it fails.
    bool data_taken = true;
};

TarReader::TarReader(ByteSource& source) : impl_(std::make_unique<Impl>(source)) {}
TarReader::~TarReader() = default;

VoidResult TarReader::read_data(const std::function<VoidResult(std::string_view)>& sink) {
    if (impl_->data_taken) return fail(unpack_error("entry data already read"));
    // Marked before reading, so an attempt that fails halfway cannot be repeated from a wrong
    // position.
    impl_->data_taken = true;
    const std::uint64_t size = std::exchange(impl_->unread, 0);
    return impl_->blocks.stream_entry_data(size, sink);
}

Result<std::optional<TarEntry>> TarReader::next() {
    auto& reader = impl_->blocks;
    // Whatever the caller did not read still lies before the next header. Its size and padding
    // must be consumed first, or data would be parsed as a header.
    if (!impl_->data_taken) {
        impl_->data_taken = true;
        if (auto skipped = reader.skip_entry_data(std::exchange(impl_->unread, 0)); !skipped) {
            return fail(std::move(skipped.error()));
        }
    }
    std::array<char, kBlock> header{};
    // These collect what the special records say about the entry that follows. Being local, they
    // apply to that one entry and are gone at the next call.
    std::optional<std::string> long_name;
    std::optional<std::string> long_link;
    PaxOverrides pax;

    while (true) {
        auto got = reader.read_exact(header);
        if (!got) return fail(std::move(got.error()));
        // The first zero block ends the archive, and so does a source that stops exactly at a
        // block border.
        if (!*got || all_zero(header)) return std::optional<TarEntry>{};  // end of archive
        if (!checksum_matches(header)) return fail(unpack_error("archive header checksum mismatch"));

        const char type = header[156];
        auto header_size = numeric_field(header, 124, 12);
        auto header_mtime = numeric_field(header, 136, 12);
        auto header_mode = numeric_field(header, 100, 8);
        if (!header_size || !header_mtime || !header_mode) return fail(unpack_error("archive header has a bad number"));

        // Records that describe the next entry.
        if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
            // Limited to 1 MiB. The records of type 'g' are read only to get past them; their
            // content is not used.
            auto data = reader.read_entry_data(*header_size, 1u << 20);
            if (!data) return fail(std::move(data.error()));
            if (type == 'L') long_name = data->substr(0, data->find('\0'));
            if (type == 'K') long_link = data->substr(0, data->find('\0'));
            if (type == 'x') {
                if (auto parsed = parse_pax(*data, pax); !parsed) return fail(std::move(parsed.error()));
            }
            continue;
        }

        TarEntry entry;
        entry.type = type;
        // The name comes from the first source that has one: pax path, GNU long name, then the
        // header itself. In the header a prefix "models/a" and a name "tokens.txt" give
        // "models/a/tokens.txt".
        if (pax.path) {
            entry.name = *pax.path;
        } else if (long_name) {
            entry.name = *long_name;
        } else {
            std::string_view magic(header.data() + 257, 6);
            // Only the magic with a NUL marks the format with a prefix field. GNU headers have a
            // space there and use those bytes for other things.
            auto prefix = magic == std::string_view("ustar\0", 6) ? field(header, 345, 155) : std::string_view{};
            entry.name = prefix.empty() ? std::string(field(header, 0, 100))
                                        : std::string(prefix) + "/" + std::string(field(header, 0, 100));
        }
        entry.link = pax.link_path ? *pax.link_path : long_link ? *long_link : std::string(field(header, 157, 100));
        // The pax size wins over the header field, which cannot hold very large sizes in octal.
        const std::uint64_t size = pax.size.value_or(*header_size);
        entry.mtime = pax.mtime.value_or(static_cast<std::int64_t>(*header_mtime));
        entry.mode = static_cast<std::uint32_t>(*header_mode);
        // Links and folders carry no data, whatever the size field says.
        entry.size = entry.is_regular_file() ? size : (type == '1' || type == '2' || type == '5') ? 0 : size;
        // Must match the bytes that really follow the header, because the next call skips exactly
        // this many plus padding.
        impl_->unread = entry.size;
        impl_->data_taken = false;
        return std::optional<TarEntry>(std::move(entry));
    }
}

// Stops at the first real failure and keeps what was unpacked until then. An entry that is only
// refused is warned about and passed over; its data is dropped by the following next().
VoidResult unpack_tar(ByteSource& source, const fs::path& destination) {
    TarReader reader(source);
    while (true) {
        auto next = reader.next();
        if (!next) return fail(std::move(next.error()));
        if (!*next) return {};
        const TarEntry& entry = **next;
        const std::string& name = entry.name;

        auto relative = contained_path(name);
        if (!relative) {
            warn_skipped(name, "its path leaves the destination");
            continue;
        }
        if (relative->empty()) continue;  // the destination itself ("./")
        const fs::path target = destination / *relative;

        switch (entry.type) {
            case '0':
            case '\0':
            case '7': {
                if (auto written = unpack_file(reader, target, entry); !written) return written;
                break;
            }
            case '5': {
                std::error_code ec;
                // A folder that exists already is accepted, so repeated or late folder entries do
                // no harm. The mode and time of the entry are not applied to folders.
                fs::create_directories(target, ec);
                if (ec) {
                    return fail(unpack_error(fmt::format("failed to unpack `{}`: {}", name, AppError::io(ec).detail())));
                }
                break;
            }
            case '2': {
                if (!link_target_stays_inside(entry.link)) {
                    warn_skipped(name, "its link target leaves the destination");
                    break;
                }
                if (auto made = make_parent_folders(target, name); !made) return made;
                if (auto cleared = clear_non_directory(target, name); !cleared) return cleared;
                if (::symlink(entry.link.c_str(), target.c_str()) != 0) {
                    return fail(unpack_error(fmt::format("failed to unpack `{}`: {}", name, errno_text(errno))));
                }
                break;
            }
            case '1': {
                // Unlike a symbolic link, whose target is relative to its own folder, a hard link
                // names another entry by its path from the archive's root. It is therefore checked
                // and joined like an entry name.
                auto source_path = contained_path(entry.link);
                if (!source_path || source_path->empty()) {
                    warn_skipped(name, "its link target leaves the destination");
                    break;
                }
                if (auto made = make_parent_folders(target, name); !made) return made;
                if (auto cleared = clear_non_directory(target, name); !cleared) return cleared;
                // The linked file must already exist, so its entry has to come earlier in the
                // archive.
                if (::link((destination / *source_path).c_str(), target.c_str()) != 0) {
                    return fail(unpack_error(fmt::format("failed to unpack `{}`: {}", name, errno_text(errno))));
                }
                break;
            }
            default:
                // Devices, fifos and kinds this reader does not know: models hold none.
                warn_skipped(name, fmt::format("entries of type '{}' are not unpacked", entry.type));
                break;
        }
    }
}

}  // namespace murmo::stt::archive
