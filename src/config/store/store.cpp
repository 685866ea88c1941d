#include "config/store/store.hpp"

#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/logging.hpp"
#include "base/private_files.hpp"
#include "base/text.hpp"
#include "config/secure/secure_store.hpp"
#include "config/store/credentials.hpp"
#include "config/types/document_io.hpp"

namespace murmo::config::store {

namespace {

constexpr const char* kTarget = "murmo_lib::config::store";
// The settings hold the user's dictations (history) and dictionary: for the user's eyes only.
constexpr auto kPrivatePermissions = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

std::string utc_stamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &utc);
    return buffer;
}

// Keeps a copy of a settings file that cannot be read, so that nothing saved later can
// destroy what it holds.
void keep_unreadable_copy(const std::filesystem::path& path) {
    auto backup = path;
    backup += ".corrupt-" + utc_stamp();
    std::error_code ec;
    std::filesystem::copy_file(path, backup, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) std::filesystem::permissions(backup, kPrivatePermissions, std::filesystem::perm_options::replace, ec);
    if (ec) {
        log::error(kTarget, "Could not keep a copy of the unreadable settings file: {}", ec.message());
    } else {
        log::warn(kTarget, "Kept a copy of the unreadable settings file at {}", backup.string());
    }
}

void fill_from_keychain(std::string& value, const std::optional<std::string>& name) {
    if (!value.empty() || !name) return;
    auto stored = secure::get_api_key(*name);
    if (!stored) {
        log::warn(kTarget, "Could not read a credential from the keychain: {}", stored.error().to_string());
        return;
    }
    if (*stored) value = **stored;
}

// The text of the last save, kept: every finished dictation saves the whole document, which
// is then written into memory already in use instead of growing through fresh pages.
struct SaveBuffer {
    std::mutex mutex;
    std::string text;
};

SaveBuffer& save_buffer() {
    static SaveBuffer buffer;
    return buffer;
}

}  // namespace

Result<AppConfig> load_config(const std::filesystem::path& app_data_dir) {
    auto path = app_data_dir / kConfigFileName;
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(path)) {
        log::write(log::Level::Info, kTarget, "Config cache not found, using default config",
                   {{"config_path", path.string()}});
        return AppConfig::defaults();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        auto error = AppError::io_errno(errno);
        keep_unreadable_copy(path);
        return fail(error);
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto text = buffer.str();
    if (!base::is_valid_utf8(text)) {
        keep_unreadable_copy(path);
        return fail(AppError::io_text("stream did not contain valid UTF-8"));
    }
    auto config = parse_app_config(text);
    if (!config) {
        keep_unreadable_copy(path);
        return config;
    }
    fill_from_keychain(config->ai.api_key, api_key_entry(config->ai));
    fill_from_keychain(config->volc_asr.access_token, access_token_entry());
    log::write(log::Level::Info, kTarget, "Loaded config from local cache",
               {{"config_path", path.string()},
                {"dictionary_words", std::to_string(config->dictionary.words.size())},
                {"stt_provider", config->stt.provider}});
    return config;
}

VoidResult save_config(const std::filesystem::path& app_data_dir, const AppConfig& config) {
    auto credentials = CredentialUpdate::for_saving(config);
    if (!credentials.empty()) {
        credentials.run();
        if (auto refused = credentials.refusal()) log::error(kTarget, "{}", refused->to_string());
    }
    return write_config_file(app_data_dir, config);
}

VoidResult write_config_file(const std::filesystem::path& app_data_dir, const AppConfig& config) {
    if (auto created = base::create_private_folders(app_data_dir); !created) return created;
    // Written without the credentials; only their two small sections are copied for that,
    // not the whole document with its history.
    AiProviderConfig ai = config.ai;
    ai.api_key.clear();
    VolcAsrConfig volc_asr = config.volc_asr;
    volc_asr.access_token.clear();
    auto& buffer = save_buffer();
    std::lock_guard lock(buffer.mutex);
    write_file_text(buffer.text, config, ai, volc_asr);
    // A new file on every save, so a file left readable by an older version becomes private too.
    return base::write_file_atomically(app_data_dir / kConfigFileName, buffer.text, base::kPrivateFileMode);
}

}  // namespace murmo::config::store
