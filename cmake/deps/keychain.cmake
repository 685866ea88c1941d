# The keychain on the freedesktop Secret Service. Kept private: only the backend's own
# source sees the GLib headers; the static library still passes the link line on.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(murmo_core PRIVATE PkgConfig::LIBSECRET)
