#include "config/store/store.hpp"

#include <mutex>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/logging.hpp"
#include "base/private_files.hpp"
#include "base/text.hpp"
#include "config/secure/secure_store.hpp"
#include "config/store/credentials.hpp"
#include "config/store/settings_file.hpp"
#include "config/types/document_io.hpp"

namespace murmo::config::store {

namespace {

constexpr const char* kTarget = "murmo_lib::config::store";

// A settings file that cannot be used is copied aside, so that nothing saved later can
// destroy what it holds; one that cannot even be read is never replaced (see
// detail::forbid_replacing).
void keep_unusable(const std::filesystem::path& path, std::string_view bytes) {
    auto kept = detail::keep_unusable_copy(path, bytes);
    if (!kept) {
        log::error(kTarget, "Could not keep a copy of the unreadable settings file: {}", kept.error().detail());
        detail::forbid_replacing(path, kept.error(), false);
        return;
    }
    detail::allow_replacing(path);
    log::warn(kTarget, "Kept a copy of the unreadable settings file at {}", kept->string());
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
        detail::allow_replacing(path);
        return AppConfig::defaults();
    }
    auto text = detail::read_whole_file(path);
    if (!text) {
        log::error(kTarget, "The settings file could not be read; it is left as it is: {}", text.error().detail());
        detail::forbid_replacing(path, text.error(), true);
        return fail(text.error());
    }
    if (!base::is_valid_utf8(*text)) {
        keep_unusable(path, *text);
        return fail(AppError::io_text("stream did not contain valid UTF-8"));
    }
    auto config = parse_app_config(*text);
    if (!config) {
        keep_unusable(path, *text);
        return config;
    }
    detail::allow_replacing(path);
    note_clear_credentials(app_data_dir, *config);
    fill_from_keychain(config->ai.api_key, api_key_entry(config->ai));
    fill_from_keychain(config->volc_asr.access_token, access_token_entry());
    log::write(log::Level::Info, kTarget, "Loaded config from local cache",
               {{"config_path", path.string()},
                {"dictionary_words", std::to_string(config->dictionary.words.size())},
                {"stt_provider", config->stt.provider}});
    return config;
}

VoidResult save_config(const std::filesystem::path& app_data_dir, const AppConfig& config) {
    return write_config_file(app_data_dir, config);
}

VoidResult write_config_file(const std::filesystem::path& app_data_dir, const AppConfig& config) {
    const auto path = app_data_dir / kConfigFileName;
    if (auto allowed = detail::may_replace(path); !allowed) return allowed;
    if (auto created = base::create_private_folders(app_data_dir); !created) return created;
    auto target = detail::write_target(path);
    if (!target) return fail(target.error());
    // Written without the credentials (but for one an older file held that the keychain has
    // not taken yet); only their two small sections are copied for that, not the whole
    // document with its history.
    const auto at_rest = credentials_at_rest(app_data_dir, config);
    AiProviderConfig ai = config.ai;
    ai.api_key = at_rest.api_key;
    VolcAsrConfig volc_asr = config.volc_asr;
    volc_asr.access_token = at_rest.access_token;
    auto& buffer = save_buffer();
    std::lock_guard lock(buffer.mutex);
    write_file_text(buffer.text, config, ai, volc_asr);
    // A new file on every save, so a file left readable by an older version becomes private
    // too. A link keeps leading to it: the file it leads to is replaced, beside itself.
    return base::write_file_atomically(*target, buffer.text, base::kPrivateFileMode);
}

}  // namespace murmo::config::store
