# Text injection: the clipboard, key events and the workspace on X11 (Xlib, XTest), and the
# accessibility tree through AT-SPI. Only the accessibility layer sees the AT-SPI headers.
pkg_check_modules(MURMO_INJECTION_X11 REQUIRED IMPORTED_TARGET x11 xtst)
pkg_check_modules(MURMO_ATSPI REQUIRED IMPORTED_TARGET atspi-2)
target_link_libraries(murmo_core PUBLIC PkgConfig::MURMO_INJECTION_X11 PRIVATE PkgConfig::MURMO_ATSPI)

# The injection benchmark drives the test entry program like the desktop tests do.
function(murmo_injection_bench)
  if(TARGET bench_injection AND TARGET murmo_test_support AND TARGET murmo-test-entry)
    target_link_libraries(bench_injection PRIVATE murmo_test_support)
    target_compile_definitions(bench_injection PRIVATE MURMO_TEST_ENTRY="$<TARGET_FILE:murmo-test-entry>")
    add_dependencies(bench_injection murmo-test-entry)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL murmo_injection_bench)
