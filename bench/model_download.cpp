// Downloads, verifies and unpacks a large model archive from a local server and prints the
// throughput and the peak memory above the starting point, then does the same job with
// curl + sha256sum + tar xjf on the same file and prints the ratio of the two times.
//
//   bench_model_download [archive size in MB, default 200]

#include <bzlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "stt/model_manager.hpp"
#include "stt_models/tar_builder.hpp"
#include "support/local_http_server.hpp"
#include "support/test_env.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS").
long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon keeps a field from matching a longer name that starts the same way. stol skips
        // the padding before the number and stops at the unit after it. A field that is not found
        // gives -1.
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// On Linux, writing 5 to clear_refs lowers VmHWM to the current resident size. The write reaches
// the kernel when the stream closes on return.
void reset_peak_memory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// Streams a tar of model-like files (pseudo-random bytes, as weights are) through bzip2 into
// `path`; returns the archive's SHA-256.
std::string write_archive(const fs::path& path, std::uint64_t target_bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    bz_stream bz{};
    BZ2_bzCompressInit(&bz, 9, 0, 0);
    murmo::test::Sha256 digest;
    std::string compressed(1 << 20, '\0');
    // Hands one piece to the compressor and drains its output into both the file and the digest,
    // so the digest covers exactly the bytes written. bzip2 collects input into large blocks, so
    // many calls produce nothing.
    auto feed = [&](std::string_view data, bool finish) {
        bz.next_in = const_cast<char*>(data.data());
        bz.avail_in = static_cast<unsigned>(data.size());
        while (true) {
            bz.next_out = compressed.data();
            bz.avail_out = static_cast<unsigned>(compressed.size());
            int status = BZ2_bzCompress(&bz, finish ? BZ_FINISH : BZ_RUN);
            std::size_t produced = compressed.size() - bz.avail_out;
            std::fwrite(compressed.data(), 1, produced, out);
            digest.update(std::string_view(compressed.data(), produced));
            // A plain piece is done once its input is consumed. The final one must repeat until
            // BZ_STREAM_END, because the remaining output may not fit in one buffer.
            if (finish ? status == BZ_STREAM_END : bz.avail_in == 0) break;
        }
    };
    std::uint32_t seed = 12345;
    // A xorshift generator whose state carries over from block to block, so the blocks differ
    // while the fixed seed makes every run's data the same. The seed must not be zero, or it would
    // stay zero. Such noise hardly compresses, which keeps the archive near the target size.
    auto noise_block = [&](std::string& block) {
        for (std::size_t i = 0; i + 4 <= block.size(); i += 4) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            std::memcpy(block.data() + i, &seed, 4);
        }
    };
    const std::string folder = "sherpa-onnx-whisper-medium/";
    // The three sizes add up to the target: 200 MB gives 150,000,000, 49,800,000 and 200,000
    // bytes. The subtraction is unsigned, so target_bytes must be at least 800,000.
    const std::uint64_t sizes[] = {target_bytes * 3 / 4, target_bytes / 4 - 200000, 200000};
    const char* names[] = {"medium-encoder.onnx", "medium-decoder.onnx", "medium-tokens.txt"};
    feed(murmo::test::tar_header({.name = folder, .type = '5', .data = {}, .link = {}, .mode = 0755}, 0), false);
    std::string block(1 << 20, '\0');
    for (int f = 0; f < 3; ++f) {
        murmo::test::TarEntry entry{.name = folder + names[f], .type = '0', .data = {}, .link = {}};
        feed(murmo::test::tar_header(entry, sizes[f]), false);
        for (std::uint64_t left = sizes[f]; left > 0;) {
            noise_block(block);
            // The last piece of a file is usually shorter than a block; the 200,000-byte file
            // takes a single partial block.
            auto piece = std::min<std::uint64_t>(left, block.size());
            feed(std::string_view(block.data(), piece), false);
            left -= piece;
        }
        // Tar contents fill whole 512-byte records: 200,000 bytes need 192 more to reach 391
        // records. Without them the next header would be misplaced.
        feed(murmo::test::tar_padding(sizes[f]), false);
    }
    feed(murmo::test::tar_end(), true);
    BZ2_bzCompressEnd(&bz);
    std::fclose(out);
    return digest.hex();
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t megabytes = argc > 1 ? std::stoull(argv[1]) : 200;
    murmo::test::TempDir temp;
    const fs::path archive = temp.path() / "sherpa-onnx-whisper-medium.tar.bz2";

    std::printf("making a %llu MB archive...\n", static_cast<unsigned long long>(megabytes));
    auto made = Clock::now();
    const std::string sha256 = write_archive(archive, megabytes * 1000 * 1000);
    const auto archive_size = fs::file_size(archive);
    std::printf("archive: %.1f MB in %.1f s, sha256 %s\n", archive_size / 1e6, seconds_since(made), sha256.c_str());

    // Serve the file from disk in pieces, as a real host would.
    murmo::test::LocalHttpServer server;
    // Any name below /voice/ returns the same archive, so the model manager and the curl command
    // can ask for different names.
    server->Get("/voice/(.*)", [&](const httplib::Request&, httplib::Response& response) {
        // Each request opens its own descriptor, shared by the two callbacks below and closed by
        // the second when the response is finished.
        auto fd = std::make_shared<int>(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
        response.set_content_provider(archive_size, "application/octet-stream",
                                      [fd](size_t offset, size_t length, httplib::DataSink& sink) {
                                          char buffer[256 * 1024];
                                          // Sends at most 256 KiB per call, from the offset asked
                                          // for. End of file or a read error returns false, which
                                          // ends the transfer.
                                          auto n = ::pread(*fd, buffer, std::min(length, sizeof buffer),
                                                           static_cast<off_t>(offset));
                                          return n > 0 && sink.write(buffer, static_cast<size_t>(n));
                                      },
                                      [fd](bool) { ::close(*fd); });
    });
    server.start();

    // Ours: transfer, digest, unpack.
    const fs::path models = temp.path() / "models";
    murmo::stt::ModelSource source;
    source.base_url = server.url("/voice");
    // The key must be the id passed to download_model, so that this archive's digest is the one
    // checked.
    source.sha256["whisper-medium"] = sha256;
    murmo::stt::ModelManager manager(models, source);
    std::size_t events = 0;
    Clock::time_point transferred, verified;
    // Comes after the archive is made, so the compressor's memory does not count in the peak. The
    // server runs in this process, so its buffers do count.
    reset_peak_memory();
    const long baseline_kib = status_kib("VmRSS");
    auto start = Clock::now();
    auto result = manager.download_model("whisper-medium", [&](const murmo::stt::DownloadProgress& p) {
        ++events;
        // The callback times the phases from outside: the 97 percent event with zero bytes is
        // taken as the end of the transfer, the 98 percent one as the end of the digest check.
        // Unpacking is the rest, up to the return of the call.
        if (p.percent == 97.0f && p.bytes_downloaded == 0) transferred = Clock::now();
        if (p.percent == 98.0f && p.bytes_downloaded == 0) verified = Clock::now();
    });
    const auto finished = Clock::now();
    const double ours = std::chrono::duration<double>(finished - start).count();
    const long peak_kib = status_kib("VmHWM");
    if (!result) {
        std::fprintf(stderr, "download failed: %s\n", result.error().to_string().c_str());
        return 1;
    }
    auto phase = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    std::printf("murmo: %.2f s (%.1f MB/s) - transfer %.2f s, sha256 %.2f s, unpack %.2f s; %zu progress events\n",
                ours, archive_size / 1e6 / ours, phase(start, transferred), phase(transferred, verified),
                phase(verified, finished), events);
    std::printf("peak memory: %.1f MiB above the baseline of %.1f MiB (target < 64 MiB)\n",
                (peak_kib - baseline_kib) / 1024.0, baseline_kib / 1024.0);

    // Reference: the usual command-line tools on the same file from the same server.
    const fs::path reference = temp.path() / "reference";
    fs::create_directories(reference);
    // The three tools run one after another, and set -e makes the shell stop at the first that
    // fails, so a failed curl shows in the status instead of as a short time.
    const std::string command = "set -e; cd '" + reference.string() + "'; curl -sS -o a.tar.bz2 '" +
                                server.url("/voice/a.tar.bz2") +
                                "'; sha256sum a.tar.bz2 > /dev/null; mkdir out; tar xjf a.tar.bz2 -C out";
    start = Clock::now();
    int status = std::system(command.c_str());
    const double tools = seconds_since(start);
    if (status != 0) {
        std::fprintf(stderr, "reference commands failed (%d)\n", status);
        return 1;
    }
    std::printf("curl + sha256sum + tar xjf: %.2f s (%.1f MB/s)\n", tools, archive_size / 1e6 / tools);
    // 3 s against 2 s for the tools prints 1.50; below 1 means the model manager was faster.
    std::printf("ratio murmo / tools: %.2f (target < 2)\n", ours / tools);
    return 0;
}
