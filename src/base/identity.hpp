#pragma once
// Who the program is: its identifier names the data folder, the keychain item and the
// autostart entry, so every floor may need it.

namespace murmo::base {

inline constexpr const char* kIdentifier = "com.murmo.app";
inline constexpr const char* kProductName = "murmo";
inline constexpr const char* kVersion = "0.1.2";
inline constexpr const char* kDescription = "AI Voice Assistant";

}  // namespace murmo::base
