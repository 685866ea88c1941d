#include "install_identity/identity_tools.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/never_destroyed.hpp"
#include "runtime/runtime.hpp"

namespace murmo::install_identity {

namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The running image itself, even when its file has since been replaced on disk. For the
// desktop program that is `murmo-app`, the program proper, not the launcher `murmo` that
// started it: the launcher hardly changes between builds, the program does with every one.
constexpr const char* kRunningExecutable = "/proc/self/exe";

struct Prefetch {
    std::once_flag started;
    std::shared_future<std::optional<std::string>> identity;
};

// Never destroyed: a pool thread may still be hashing when the process exits.
Prefetch& prefetch() {
    static runtime::NeverDestroyed<Prefetch> shared;
    return shared.get();
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<std::string> sha256_of_file(const std::string& path) {
    FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;

    std::vector<unsigned char> buffer(1 << 16);
    while (true) {
        ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) return std::nullopt;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;

    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

namespace {

// The program ends without exit handlers (base::end_process), but a library may still call
// exit(): OpenSSL would then free its tables under a hash still running on a pool thread.
// Handlers run in the reverse order of registration, so this one, registered after
// OpenSSL's (which the main thread's initialisation below registers first), lets the hash
// finish first (bounded).
void finish_prefetch_at_exit() {
    auto& shared = prefetch();
    if (shared.identity.valid()) shared.identity.wait_for(std::chrono::seconds(5));
}

}  // namespace

void prefetch_executable_identity() {
    auto& shared = prefetch();
    std::call_once(shared.started, [&shared] {
        // Initialised here rather than by the first hash on a pool thread, so that OpenSSL's
        // exit handler is registered before the one below.
        OPENSSL_init_crypto(0, nullptr);
        shared.identity = runtime::run_blocking([] { return sha256_of_file(kRunningExecutable); }).share();
        std::atexit(finish_prefetch_at_exit);
    });
}

std::optional<std::string> LinuxIdentityTools::executable_identity() {
    auto& shared = prefetch();
    // call_once orders this read after the prefetch's write.
    bool prefetched = true;
    std::call_once(shared.started, [&prefetched] { prefetched = false; });
    if (prefetched && shared.identity.valid()) return shared.identity.get();
    return sha256_of_file(kRunningExecutable);
}

GrantReset LinuxIdentityTools::reset_privacy_grants(std::string_view) { return GrantReset{}; }

}  // namespace murmo::install_identity
