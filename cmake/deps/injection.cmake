# Text injection: the clipboard, key events and the workspace on X11 (Xlib, XTest), and the
# accessibility tree through AT-SPI. Only the accessibility layer sees the AT-SPI headers.
pkg_check_modules(MURMO_INJECTION_X11 REQUIRED IMPORTED_TARGET x11 xtst)
pkg_check_modules(MURMO_ATSPI REQUIRED IMPORTED_TARGET atspi-2)
target_link_libraries(murmo_core PUBLIC PkgConfig::MURMO_INJECTION_X11 PRIVATE PkgConfig::MURMO_ATSPI)
