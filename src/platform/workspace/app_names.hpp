#pragma once
// The name users know an application by: the Name of its desktop entry, in their language.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmo::platform::workspace {

// The locale names to try for a localized key, most wanted first ("zh_CN", "zh"), from
// LC_ALL, LC_MESSAGES and LANG as the environment gives them.
std::vector<std::string> message_locales();

// The folders that hold desktop entries, most important first.
std::vector<std::filesystem::path> application_dirs();

// The Name of a desktop entry's main group in the first of the locales it has, else its
// plain Name; nullopt for an entry without one or hidden.
std::optional<std::string> entry_name(std::string_view entry_text, const std::vector<std::string>& locales);

// The name of the entry for a window of class (instance, class): the entry whose
// StartupWMClass is the class or instance, else the one whose file name is (ignoring case).
std::optional<std::string> application_name(std::string_view instance, std::string_view window_class,
                                            const std::vector<std::filesystem::path>& dirs,
                                            const std::vector<std::string>& locales);

}  // namespace murmo::platform::workspace
