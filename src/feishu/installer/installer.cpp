/*
 * Installs, reports on and removes the program's lark-cli copy. install takes a process-wide slot,
 * then downloads the archive into memory, where a source counts only if its digest matches,
 * streams it through the gzip and tar readers into a temporary file, renames that over the managed
 * path and links it onto PATH, emitting a stage event before each step. A failure up to the rename
 * ends the install with the old copy in place; a failure to link is only logged. status prefers
 * the managed copy over one found elsewhere.
 */
#include "feishu/installer/installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <fmt/format.h>

#include <atomic>
#include <random>

#include "base/logging.hpp"
#include "base/text.hpp"
#include "feishu/cli.hpp"
#include "feishu/installer/gzip_source.hpp"
#include "feishu/installer/path_mgmt.hpp"
#include "framework/app.hpp"
#include "platform/http/client.hpp"
#include "stt/archive.hpp"
#include "tools/child_process.hpp"

namespace murmo::feishu::installer {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "murmo_lib::feishu::installer";
constexpr std::size_t kVersionOutputLimit = 64 * 1024;

// Shared by the whole process, not by app or directory: installs into different directories also
// exclude each other.
std::atomic<bool> install_running{false};

// Holds the one-install-at-a-time flag for the length of an install.
class InstallSlot {
public:
    // exchange reads and sets the flag in one step, so of two threads starting together one sees
    // false and holds the slot while the other sees true.
    InstallSlot() : held_(!install_running.exchange(true)) {}
    ~InstallSlot() {
        if (held_) install_running.store(false);
    }
    InstallSlot(const InstallSlot&) = delete;
    InstallSlot& operator=(const InstallSlot&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

// Lower-case hex, two digits a byte, so 64 characters for SHA-256. A digest failure gives an empty
// string, which cannot equal the non-empty digest try_source compares it with.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// The client's texts start with the address itself; the installer's own texts put it
// there once.
std::string without_url_prefix(std::string text, std::string_view url) {
    // Query and fragment are cut off before comparing: for a url ending in "/a?x=1", a text
    // starting with that address up to "/a" and then ": " loses that prefix and the rest stays.
    // Other texts come back unchanged.
    auto shown = url.substr(0, url.find_first_of("?#"));
    if (std::string_view(text).starts_with(shown) && text.compare(shown.size(), 2, ": ") == 0) {
        text.erase(0, shown.size() + 2);
    }
    return text;
}

struct Attempt {
    std::optional<std::string> bytes;
    std::string error;
};

// Fetches one source into memory and checks it. The handlers stop a transfer by returning an
// error, and the values they set, not that error's text, decide the message afterwards.
Attempt try_source(const platform::http::Client& http, const std::string& url, std::string_view sha256) {
    log::info(kTarget, "installer: trying download url={}", url);
    std::optional<platform::http::ResponseHead> head;
    std::string body;
    bool too_large = false;
    platform::http::StreamHandlers handlers;
    handlers.on_head = [&](const platform::http::ResponseHead& received) -> VoidResult {
        // Kept before the status is checked, so that a refused status can still be reported after
        // the stream has ended in an error.
        head = received;
        if (!received.is_success()) return fail(AppError::feishu("status"));  // the body is not wanted
        // A declared length over the limit ends the download before any body is stored; on_chunk
        // covers a length that is absent or too small.
        if (received.content_length && *received.content_length > kMaxArchiveBytes) {
            too_large = true;
            return fail(AppError::feishu("too large"));
        }
        return {};
    };
    handlers.on_chunk = [&](std::string_view chunk) -> VoidResult {
        // Checked before appending, so body never grows past 256 MiB; exactly 256 MiB is still
        // accepted.
        if (body.size() + chunk.size() > kMaxArchiveBytes) {
            too_large = true;
            return fail(AppError::feishu("too large"));
        }
        body.append(chunk);
        return {};
    };
    auto result = http.stream(platform::http::Request::get(url), handlers);

    // The causes the handlers recorded come first, since they also make result an error, whose
    // short internal text would otherwise be shown.
    if (head && !head->is_success()) {
        log::warn(kTarget, "installer: mirror failed status={} url={}", head->status_text(), url);
        return {std::nullopt, fmt::format("{}: HTTP {}", url, head->status_text())};
    }
    if (too_large) return {std::nullopt, fmt::format("{}: archive larger than {} MiB", url, kMaxArchiveBytes >> 20)};
    if (!result) {
        auto detail = without_url_prefix(result.error().detail(), url);
        if (head) return {std::nullopt, fmt::format("{}: read body: {}", url, detail)};
        log::warn(kTarget, "installer: mirror request failed: {}", detail);
        return {std::nullopt, fmt::format("{}: {}", url, detail)};
    }
    // Nothing downloaded is unpacked, let alone run, unless it is the pinned release.
    if (sha256.empty() || sha256_hex(body) != sha256) {
        log::warn(kTarget, "installer: SHA-256 mismatch url={}", url);
        return {std::nullopt, fmt::format("{}: SHA-256 mismatch", url)};
    }
    log::info(kTarget, "installer: downloaded {} bytes from {}", body.size(), url);
    return {std::move(body), {}};
}

// A file being written under a temporary name beside its target; removed unless renamed.
class TemporaryBinary {
public:
    explicit TemporaryBinary(const fs::path& dest) {
        std::random_device random;
        // In the target's own folder, because rename cannot cross file systems. The leading dot
        // and random suffix give a name such as ".lark-cli.tmp-123".
        path_ = dest.parent_path() / ("." + dest.filename().string() + ".tmp-" + std::to_string(random()));
        // O_EXCL and O_NOFOLLOW make the open fail when the name is already taken, links included,
        // rather than write into something existing.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755);
    }
    ~TemporaryBinary() {
        if (fd_ >= 0) ::close(fd_);
        if (!renamed_) ::unlink(path_.c_str());
    }
    TemporaryBinary(const TemporaryBinary&) = delete;
    TemporaryBinary& operator=(const TemporaryBinary&) = delete;

    // Reads errno, so it must be called right after the constructor, before another call can
    // change it.
    VoidResult opened() const { return fd_ >= 0 ? VoidResult{} : fail(AppError::io_errno(errno)); }

    VoidResult write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                return fail(AppError::io_errno(errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return {};
    }

    // Executable for everyone, on disk, then in place of the target in one step.
    VoidResult commit(const fs::path& dest) {
        // fchmod is needed because the process mask may have cleared bits of the 0755 given to
        // open. fsync comes before rename so that the new name does not point at data lost in a
        // crash.
        if (::fchmod(fd_, 0755) != 0 || ::fsync(fd_) != 0) return fail(AppError::io_errno(errno));
        const int closed = ::close(fd_);
        // Cleared even if close failed, so the destructor does not close the number again.
        fd_ = -1;
        if (closed != 0) return fail(AppError::io_errno(errno));
        if (::rename(path_.c_str(), dest.c_str()) != 0) return fail(AppError::io_errno(errno));
        renamed_ = true;
        if (int folder = ::open(dest.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
        return {};
    }

private:
    fs::path path_;
    int fd_ = -1;
    bool renamed_ = false;
};

// Compares the last path part only: "pkg/lark-cli" and "lark-cli/" match, "lark-cli.txt" does not.
bool names_the_tool(std::string_view entry_name) {
    while (entry_name.ends_with('/')) entry_name.remove_suffix(1);
    auto slash = entry_name.rfind('/');
    return (slash == std::string_view::npos ? entry_name : entry_name.substr(slash + 1)) == "lark-cli";
}

}  // namespace

fs::path managed_copy_path(const fs::path& dir) { return dir / "bin" / "lark-cli"; }

Result<std::string> download_archive(const std::vector<std::string>& urls, std::string_view sha256) {
    platform::http::ClientOptions options;
    options.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kDownloadTimeout);
    options.max_buffered_body = kMaxArchiveBytes;
    const platform::http::Client http(options);
    std::optional<std::string> last_error;
    for (const auto& url : urls) {
        auto attempt = try_source(http, url, sha256);
        if (attempt.bytes) return std::move(*attempt.bytes);
        last_error = std::move(attempt.error);
    }
    return fail(AppError::feishu(fmt::format("all mirrors failed; last error: {}", last_error.value_or("unknown"))));
}

VoidResult extract_binary(std::string_view bytes, const fs::path& dest) {
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return fail(AppError::io(ec));

    GzipMemorySource source(bytes);
    stt::archive::TarReader reader(source);
    while (true) {
        auto entry = reader.next();
        if (!entry) return fail(AppError::feishu("tar entry: " + entry.error().detail()));
        if (!*entry) break;
        // Only a regular file is the tool: a folder or a link of that name is passed over.
        if (!(*entry)->is_regular_file() || !names_the_tool((*entry)->name)) continue;

        // Its destructor deletes the partial file on every return below except after a successful
        // rename in commit.
        TemporaryBinary temporary(dest);
        if (auto opened = temporary.opened(); !opened) return opened;
        // Keeps a disk error apart from an archive error: read_data fails in both cases, and only
        // the latter is reported as a tar entry problem.
        std::optional<AppError> write_failure;
        auto read = reader.read_data([&](std::string_view piece) -> VoidResult {
            if (auto written = temporary.write(piece); !written) {
                write_failure = written.error();
                return written;
            }
            return {};
        });
        if (write_failure) return fail(std::move(*write_failure));
        if (!read) return fail(AppError::feishu("read tar entry: " + read.error().detail()));
        return temporary.commit(dest);
    }
    return fail(AppError::feishu("lark-cli not found in tar archive"));
}

std::optional<std::string> probe_version(const std::string& path) {
    tools::process::ChildSpec spec;
    spec.argv = {path, "--version"};
    spec.error = tools::process::Output::Null;
    spec.capture_limit = kVersionOutputLimit;
    spec.own_process_group = true;
    spec.timeout = cli::time_limits().probe;
    tools::process::ChildOutput output;
    if (tools::process::run(spec, output) || output.exit_code != 0) return std::nullopt;
    auto version = std::string(base::trim_white_space(base::to_valid_utf8(output.out)));
    if (version.empty()) return std::nullopt;
    return version;
}

void emit_stage(framework::App& app, std::string_view stage) {
    app.emit("feishu:install-status", Json{{"stage", std::string(stage)}});
}

VoidResult install(framework::App& app, const fs::path& dir, const PinnedRelease& release) {
    InstallSlot slot;
    if (!slot.held()) return fail(AppError::feishu("lark-cli install already running"));
    const fs::path dest = managed_copy_path(dir);
    // Refused before the first stage event and before any download, as no archive could pass the
    // check in try_source.
    if (release.sha256.empty()) {
        return fail(AppError::feishu(
            fmt::format("no SHA-256 is pinned for {}; it cannot be installed", release.archive_name())));
    }

    emit_stage(app, "downloading");
    auto bytes = download_archive(release.urls(), release.sha256);
    if (!bytes) return fail(std::move(bytes.error()));

    emit_stage(app, "extracting");
    if (auto extracted = extract_binary(*bytes, dest); !extracted) return extracted;

    emit_stage(app, "configuring-path");
    if (auto linked = path_mgmt::add_to_path(dir); !linked) {
        log::warn(kTarget, "installer: add_to_path failed: {}", linked.error().to_string());
    }
    emit_stage(app, "done");
    return {};
}

InstallStatus status(const fs::path& dir) {
    const fs::path managed = managed_copy_path(dir);
    std::error_code ec;
    if (fs::exists(managed, ec)) {
        // Made valid UTF-8 for the report only; the probe gets the path's real bytes.
        const std::string path = base::to_valid_utf8(managed.string());
        return {true, true, path, probe_version(managed.string())};
    }
    if (auto found = cli::find_lark_cli()) return {true, false, *found, probe_version(*found)};
    return {};
}

OrderedJson to_json(const InstallStatus& status) {
    OrderedJson object = OrderedJson::object();
    object["installed"] = status.installed;
    object["managed"] = status.managed;
    object["path"] = status.path ? OrderedJson(*status.path) : OrderedJson(nullptr);
    object["version"] = status.version ? OrderedJson(*status.version) : OrderedJson(nullptr);
    return object;
}

VoidResult uninstall(const fs::path& dir) {
    // The link goes first, and a failure there does not keep the copy from being removed.
    if (auto unlinked = path_mgmt::remove_from_path(dir); !unlinked) {
        log::warn(kTarget, "installer: remove_from_path failed: {}", unlinked.error().to_string());
    }
    std::error_code ec;
    fs::remove(managed_copy_path(dir), ec);  // a missing copy is no error
    if (ec) return fail(AppError::io(ec));
    return {};
}

}  // namespace murmo::feishu::installer
