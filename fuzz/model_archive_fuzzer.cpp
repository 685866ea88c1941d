// Feeds arbitrary bytes to the model archive reader. The first byte chooses what is read:
//   bit 0 set:  the bytes are a bzip2 stream, read from a file as a downloaded model is, and
//               the tar inside is walked (nothing is written);
//   otherwise:  the bytes are the tar itself, handed out whole or (bit 2) in pieces of a
//               length the upper bits choose, and either walked or (bit 1) unpacked into a
//               fresh folder.
// Nothing may crash; an entry's data is exactly its size; and unpacking never places
// anything outside the destination (the folders around it stay as they were) nor leaves a
// link there whose target is absolute or climbs.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "stt/archive.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace murmo;
using namespace murmo::stt::archive;
using murmo::fuzz::expect;

// Hands out the bytes in pieces of at most `piece` bytes.
class MemorySource final : public ByteSource {
public:
    MemorySource(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
    Result<std::size_t> read(std::span<char> into) override {
        const std::size_t n = std::min({into.size(), bytes_.size(), piece_});
        std::copy_n(bytes_.data(), n, into.data());
        bytes_.remove_prefix(n);
        return n;
    }

private:
    std::string_view bytes_;
    std::size_t piece_;
};

// Walks every entry, reading the data of every other one.
void walk(ByteSource& source) {
    TarReader reader(source);
    for (int index = 0;; ++index) {
        auto entry = reader.next();
        if (!entry) {
            expect(!entry.error().detail().empty(), "a failure without a description");
            return;
        }
        if (!*entry) return;
        if (index % 2 == 1) continue;
        std::uint64_t seen = 0;
        auto read = reader.read_data([&seen](std::string_view piece) -> VoidResult {
            seen += piece.size();
            return {};
        });
        if (!read) return;
        expect(seen == (*entry)->size, "an entry's data is not its size", (*entry)->name);
        expect(!reader.read_data([](std::string_view) -> VoidResult { return {}; }), "an entry's data read twice");
    }
}

// A scratch folder of this process: <root>/around/destination, removed at exit.
class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "murmo-fuzz-archive-XXXXXX").string();
        expect(::mkdtemp(pattern.data()) != nullptr, "cannot make a scratch folder");
        root_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }
    fs::path around() const { return root_ / "around"; }
    fs::path destination() const { return around() / "destination"; }

private:
    fs::path root_;
};

// Exactly the one named folder, and nothing else, in `folder`.
void expect_only(const fs::path& folder, const fs::path& kept) {
    for (const auto& item : fs::directory_iterator(folder)) {
        expect(item.path() == kept, "unpacking wrote outside its destination", item.path().string());
    }
}

void expect_links_stay_inside(const fs::path& destination) {
    for (auto it = fs::recursive_directory_iterator(destination); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_symlink()) continue;
        const std::string target = fs::read_symlink(it->path()).string();
        expect(!target.empty() && target.front() != '/', "a link with an absolute target", target);
        for (const auto& part : fs::path(target)) {
            expect(part != "..", "a link whose target climbs", target);
        }
    }
}

void unpack(std::string_view tar, std::size_t piece) {
    static const Scratch scratch;
    std::error_code ignored;
    fs::remove_all(scratch.around(), ignored);
    fs::create_directories(scratch.destination());
    MemorySource source(tar, piece);
    auto unpacked = unpack_tar(source, scratch.destination());
    if (!unpacked) expect(!unpacked.error().detail().empty(), "a failure without a description");
    expect_only(scratch.root(), scratch.around());
    expect_only(scratch.around(), scratch.destination());
    expect_links_stay_inside(scratch.destination());
}

// The bytes as a file of their own, as the downloaded archive is read.
void walk_bzip2(std::string_view bytes) {
    const int fd = ::memfd_create("archive", MFD_CLOEXEC);
    expect(fd >= 0, "cannot make an in-memory file");
    std::string_view left = bytes;
    while (!left.empty()) {
        const auto written = ::write(fd, left.data(), left.size());
        expect(written > 0, "cannot write the in-memory file");
        left.remove_prefix(static_cast<std::size_t>(written));
    }
    {
        auto source = Bz2FileSource::open("/proc/self/fd/" + std::to_string(fd));
        expect(source.has_value(), "cannot open the in-memory file");
        walk(**source);
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (choice & 1) {
        walk_bzip2(bytes);
        return 0;
    }
    // Whole reads, or pieces of 1 to 32 bytes.
    const std::size_t piece = (choice & 4) ? 1 + (choice >> 3) : bytes.size() + 1;
    if (choice & 2) {
        unpack(bytes, piece);
    } else {
        MemorySource source(bytes, piece);
        walk(source);
    }
    return 0;
}
