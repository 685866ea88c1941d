/*
 * Builds tar archives in memory or with the system's tar, compresses them with bzip2, unpacks them
 * and compares the resulting tree, contents and error texts. Nearly every test goes through
 * unpack_bytes, which writes the archive to a scratch folder, opens it as a Bz2FileSource and
 * hands that to unpack_tar. In the fixture the destination is a subfolder of the scratch folder,
 * so an entry that climbs out of it shows up in a listing of the parent. Failures are checked
 * twice: by their exact text and by what is left on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "stt/archive.hpp"
#include "stt_models/tar_builder.hpp"
#include "support/test_env.hpp"

// Archive entries are written as designated initialisers naming only what matters.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace murmo::stt::archive {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;

// Repeatable filler: the same size and seed give the same bytes, so a test can call it again to
// get the expected contents. The unsigned arithmetic wraps by definition. The top byte is used
// because the low bits of such a generator repeat quickly. The result hardly compresses, so a long
// file stays long in the archive.
std::string noise(std::size_t size, std::uint32_t seed = 1) {
    std::string out(size, '\0');
    for (auto& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// A failure to open and a failure to unpack come back the same way, so callers check one result.
// The archive file stays in scratch and appears in listings of that folder.
VoidResult unpack_bytes(const std::string& archive_bytes, const fs::path& scratch, const fs::path& destination) {
    auto archive_path = scratch / "archive.tar.bz2";
    test::write_file(archive_path, archive_bytes);
    auto source = Bz2FileSource::open(archive_path);
    if (!source) return fail(source.error());
    return unpack_tar(**source, destination);
}

// Every path under the folder, relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    // The iterator does not follow links to folders by default: a link is listed as an entry and
    // what it points to is not.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        out.push_back(fs::relative(it->path(), root).string());
    }
    // Directory order is unspecified, so the list is sorted before it is compared.
    std::ranges::sort(out);
    return out;
}

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(dest_); }
    test::TempDir scratch_;
    // Must be declared after scratch_, whose path it uses, since members are initialised in
    // declaration order.
    fs::path dest_ = scratch_.path() / "models";
};

TEST_F(ArchiveTest, UnpacksFoldersFilesLinksLongNamesAndTimes) {
    // 126 characters, more than the 100 bytes a tar header has for a name.
    std::string long_name = "m/" + std::string(120, 'n') + ".txt";
    // No entry exists for m/sub, so the folder has to be made for the file, and the leading "./"
    // must vanish from the name. The symbolic link's target is relative to the link's own folder,
    // the hard link's to the top of the archive: "tokens.txt" against "m/tokens.txt". The model's
    // 70000 bytes fill 136 blocks of 512 and 368 bytes of another, so padding has to be skipped
    // before the next header.
    auto result = unpack_bytes(test::make_tar_bz2({
                                   {.name = "m/", .type = '5', .mode = 0755},
                                   {.name = "m/tokens.txt", .data = "a b c", .mtime = 1600000000},
                                   {.name = "./m/sub/model.onnx", .data = noise(70000), .mode = 0600},
                                   {.name = long_name, .data = "long"},
                                   {.name = "m/tokens-link", .type = '2', .link = "tokens.txt"},
                                   {.name = "m/hard", .type = '1', .link = "m/tokens.txt"},
                               }),
                               scratch_.path(), dest_);
    ASSERT_TRUE(result) << result.error().detail();
    EXPECT_EQ(test::read_file(dest_ / "m/tokens.txt"), "a b c");
    EXPECT_EQ(test::read_file(dest_ / "m/sub/model.onnx"), noise(70000));
    EXPECT_EQ(test::read_file(dest_ / long_name), "long");
    EXPECT_EQ(fs::read_symlink(dest_ / "m/tokens-link"), "tokens.txt");
    EXPECT_EQ(test::read_file(dest_ / "m/hard"), "a b c");
    struct stat info {};
    ASSERT_EQ(::stat((dest_ / "m/tokens.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1600000000);
    ASSERT_EQ(::stat((dest_ / "m/sub/model.onnx").c_str(), &info), 0);
    // The mask removes the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Archives written by GNU tar in its own and in the POSIX (pax) format: long names, links,
// the records that describe the next entry.
TEST_F(ArchiveTest, ReadsWhatGnuTarWrites) {
    auto source_root = scratch_.path() / "src";
    // 299 characters, with a last part of 115. That part alone exceeds the header's name field, so
    // splitting the path into prefix and name cannot help and both formats need their extra
    // records.
    std::string deep = "m/" + std::string(90, 'd') + "/" + std::string(90, 'e') + "/" + std::string(110, 'f') + ".onnx";
    fs::create_directories((source_root / deep).parent_path());
    test::write_file(source_root / deep, noise(5000));
    test::write_file(source_root / "m/tokens.txt", "tok");
    fs::create_symlink("tokens.txt", source_root / "m/tokens-link");
    fs::create_hard_link(source_root / "m/tokens.txt", source_root / "m/tokens-hard");
    for (std::string format : {"gnu", "posix"}) {
        auto tar_path = scratch_.path() / (format + ".tar");
        // With -C the archived names start at "m", not at the temporary folder's path.
        std::string command = "tar --format=" + format + " -C '" + source_root.string() + "' -cf '" +
                              tar_path.string() + "' m";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        // Each format gets its own folder, so the second cannot pass on files left by the first.
        auto out = scratch_.path() / ("out-" + format);
        fs::create_directory(out);
        auto result = unpack_bytes(test::bzip2(test::read_file(tar_path)), scratch_.path(), out);
        ASSERT_TRUE(result) << format << ": " << result.error().detail();
        EXPECT_EQ(test::read_file(out / deep), noise(5000)) << format;
        EXPECT_EQ(test::read_file(out / "m/tokens-link"), "tok") << format;
        EXPECT_EQ(fs::read_symlink(out / "m/tokens-link"), "tokens.txt") << format;
        // A count of 2 shows a real link; a copy would have the right contents but a count of 1.
        EXPECT_EQ(fs::hard_link_count(out / "m/tokens.txt"), 2u) << format;
    }
}

TEST_F(ArchiveTest, EntriesLeavingTheDestinationAreSkippedAndTheRestUnpacked) {
    // m/climb would resolve to m/ok.txt inside the destination, yet it is skipped as well. The
    // good entry comes last, which shows that a skipped entry does not end the unpacking.
    auto result = unpack_bytes(test::make_tar_bz2({
                                   {.name = "../escaped.txt", .data = "x"},
                                   {.name = "/tmp/murmo-absolute-escape.txt", .data = "x"},
                                   {.name = "m/../../escaped2.txt", .data = "x"},
                                   {.name = "m/up", .type = '2', .link = "../../outside"},
                                   {.name = "m/climb", .type = '2', .link = "../m/ok.txt"},
                                   {.name = "m/abs", .type = '2', .link = "/etc"},
                                   {.name = "m/hard-out", .type = '1', .link = "../outside.txt"},
                                   {.name = "m/hard-abs", .type = '1', .link = "/etc/hostname"},
                                   {.name = "m/device", .type = '3'},
                                   {.name = "m/fifo", .type = '6'},
                                   {.name = "m/ok.txt", .data = "kept"},
                               }),
                               scratch_.path(), dest_);
    ASSERT_TRUE(result) << result.error().detail();
    EXPECT_EQ(tree(dest_), (std::vector<std::string>{"m", "m/ok.txt"}));
    // The "../" names would land here, beside the destination.
    EXPECT_EQ(tree(scratch_.path()), (std::vector<std::string>{"archive.tar.bz2", "models", "models/m", "models/m/ok.txt"}));
    // An absolute name would land outside the scratch folder, where the listings above cannot see
    // it.
    EXPECT_FALSE(fs::exists("/tmp/murmo-absolute-escape.txt"));
}

TEST_F(ArchiveTest, ReunpackingReplacesArchiveFilesAndKeepsOthers) {
    fs::create_directories(dest_ / "m");
    // Longer than the new contents, so writing over it without truncating would leave a tail.
    test::write_file(dest_ / "m/tokens.txt", "old tokens that are longer");
    test::write_file(dest_ / "m/user-notes.txt", "mine");
    auto result = unpack_bytes(test::make_tar_bz2({{.name = "m/tokens.txt", .data = "new"}}), scratch_.path(), dest_);
    ASSERT_TRUE(result) << result.error().detail();
    EXPECT_EQ(test::read_file(dest_ / "m/tokens.txt"), "new");
    EXPECT_EQ(test::read_file(dest_ / "m/user-notes.txt"), "mine");
}

TEST_F(ArchiveTest, AFailureMidwayLeavesOnlyCompleteFiles) {
    auto whole = test::make_tar_bz2({
        {.name = "m/tokens.txt", .data = "a b c"},
        {.name = "m/model.onnx", .data = noise(400000)},
    }, 1);  // 100 kB blocks: the first ones decode before the cut
    // The noise makes up nearly all of the archive, so the cut falls inside model.onnx, after
    // tokens.txt is complete.
    auto result = unpack_bytes(whole.substr(0, whole.size() / 2), scratch_.path(), dest_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().detail(), "unexpected end of bzip2 stream");
    // The interrupted model.onnx must leave nothing behind, neither a partial file nor one under a
    // temporary name.
    EXPECT_EQ(tree(dest_), (std::vector<std::string>{"m", "m/tokens.txt"}));
    EXPECT_EQ(test::read_file(dest_ / "m/tokens.txt"), "a b c");
}

// "len key=value\n", the length counting the whole record and its own digits.
std::string pax_record(const std::string& key, const std::string& value) {
    const std::size_t body = 1 + key.size() + 1 + value.size() + 1;
    // The length includes its own digits, so it is recomputed until it stops changing. For
    // path=m/tokens.txt the body is 19: the first guess is 20, two digits plus 19 make 21, and 21
    // confirms itself.
    std::size_t length = body + 1;
    while (std::to_string(length).size() + body != length) length = std::to_string(length).size() + body;
    return std::to_string(length) + " " + key + "=" + value + "\n";
}

// A pax name holding a NUL would reach the system as a shorter name: another file.
TEST_F(ArchiveTest, PaxNamesHoldingANulAreRefused) {
    // Built by count, because a string made from the literal "\0" would be empty.
    const std::string nul(1, '\0');
    // The NUL is tried in the middle, at the front and at the end.
    for (const auto& name : {"m/tokens.txt" + nul + "/x", nul + "m/tokens.txt", "m/tokens.txt" + nul}) {
        for (const auto* key : {"path", "linkpath"}) {
            auto result = unpack_bytes(test::make_tar_bz2({
                                           {.name = "PaxHeader", .type = 'x', .data = pax_record(key, name)},
                                           {.name = "m/link", .type = '2', .data = "", .link = "tokens.txt"},
                                       }),
                                       scratch_.path(), dest_);
            ASSERT_FALSE(result) << key;
            EXPECT_EQ(result.error().detail(), "malformed pax extended header: a path holds a NUL character") << key;
            // The refusal comes before the link is created, which also leaves the folder empty for
            // the next round.
            EXPECT_TRUE(tree(dest_).empty()) << key;
        }
    }
    // The same records without the NUL unpack.
    auto result = unpack_bytes(test::make_tar_bz2({
                                   {.name = "PaxHeader", .type = 'x', .data = pax_record("path", "m/tokens.txt")},
                                   {.name = "placeholder", .data = "tok"},
                               }),
                               scratch_.path(), dest_);
    ASSERT_TRUE(result) << result.error().detail();
    // The record's path replaces the name "placeholder" in the header that follows it.
    EXPECT_EQ(test::read_file(dest_ / "m/tokens.txt"), "tok");
}

TEST_F(ArchiveTest, ReadErrorsNameTheirCause) {
    auto tar = test::make_tar({{.name = "m/a", .data = "abc"}});
    auto bad_checksum = tar;
    // Changes the name but not the stored checksum, so the two disagree.
    bad_checksum[0] = 'x';
    struct Case {
        std::string name;
        std::string bytes;
        std::string error;
    };
    // The archive is a 512-byte header, a 512-byte block holding "abc", then the end marker. A cut
    // at 600 keeps all three bytes but only 88 of the block, which is an error; a cut at 1024
    // loses just the marker and is accepted. An empty error text means success is expected.
    std::vector<Case> cases = {
        {"plain text", "hello, not an archive", "not bzip2 data"},
        {"bad tar header", test::bzip2(bad_checksum), "archive header checksum mismatch"},
        {"tar cut inside data", test::bzip2(tar.substr(0, 600)), "unexpected end of archive"},
        {"no end marker is accepted", test::bzip2(tar.substr(0, 1024)), ""},
    };
    for (const auto& c : cases) {
        test::TempDir scratch;
        auto result = unpack_bytes(c.bytes, scratch.path(), scratch.path());
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().detail(), c.error) << c.name;
        }
    }
    // A missing file fails in open, before anything is read.
    auto missing = Bz2FileSource::open(scratch_.path() / "absent.tar.bz2");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().detail(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace murmo::stt::archive
