#pragma once
// The program is started through a small launcher: `murmo` (what the user, the autostart
// entry and the menus start) holds the quit signals and replaces itself with `murmo-app`
// beside it, so that a quit signal sent while the dynamic loader still maps the program's
// many libraries is kept until the program can take it as an exit request. No other headers:
// the launcher is built from libc alone.

namespace murmo::base {

inline constexpr char kLauncherFileName[] = "murmo";
inline constexpr char kProgramFileName[] = "murmo-app";

}  // namespace murmo::base
