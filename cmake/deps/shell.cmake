# Application shell: the terminal's pseudo-terminals (libutil), the accessibility probe
# (X11 + XTest) and the install identity's executable hash (OpenSSL).
pkg_check_modules(MURMO_SHELL_X11 REQUIRED IMPORTED_TARGET x11 xtst)
find_package(OpenSSL REQUIRED)
target_link_libraries(murmo_core PUBLIC PkgConfig::MURMO_SHELL_X11 OpenSSL::Crypto util)
