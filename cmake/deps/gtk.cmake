# The desktop backend: GTK 3 windows with WebKitGTK 4.1 web views on X11. Its headers stay
# inside murmo_gtk so the rest of the program builds without them.
pkg_check_modules(MURMO_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11 xext ayatana-appindicator3-0.1)

# murmo_embed_assets(<name> <folder> [DEPENDS <files or targets>...]) makes the static
# library murmo_assets_<name>: every file of the folder, served by the table returned by
# murmo::assets::<name>().
function(murmo_embed_assets name folder)
  cmake_parse_arguments(EMBED "" "" "DEPENDS" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/assets/${name})
  add_custom_command(
    OUTPUT ${out}/${name}.cpp ${out}/${name}.S ${out}/${name}.bin
    COMMAND murmo-embed-assets ${folder} ${out} ${name}
    DEPENDS murmo-embed-assets ${EMBED_DEPENDS}
    COMMENT "Embedding ${folder}"
    VERBATIM)
  add_library(murmo_assets_${name} STATIC ${out}/${name}.cpp ${out}/${name}.S)
  target_include_directories(murmo_assets_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
endfunction()

enable_language(ASM)

# The pages `murmo` serves: the front end's build output when the front end is part of the
# build, else the host's own small page.
if(DEFINED MURMO_FRONTEND_DIST_DIR AND TARGET murmo_frontend_dist)
  murmo_embed_assets(app_pages ${MURMO_FRONTEND_DIST_DIR} DEPENDS murmo_frontend_dist ${MURMO_FRONTEND_STAMP})
else()
  set(fallback ${CMAKE_SOURCE_DIR}/tools/embed_assets/fallback_page)
  file(GLOB_RECURSE fallback_files CONFIGURE_DEPENDS ${fallback}/*)
  murmo_embed_assets(app_pages ${fallback} DEPENDS ${fallback_files})
endif()

# The page the host's tests and benchmark drive.
set(host_test_page ${CMAKE_SOURCE_DIR}/tests/gtk_host/page)
if(EXISTS ${host_test_page})
  file(GLOB_RECURSE host_test_page_files CONFIGURE_DEPENDS ${host_test_page}/*)
  murmo_embed_assets(host_test_page ${host_test_page} DEPENDS ${host_test_page_files})
endif()

file(GLOB MURMO_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/framework/gtk/*.cpp)
# The assembly's desktop wiring builds with the backend it wires.
list(APPEND MURMO_GTK_SOURCES ${CMAKE_SOURCE_DIR}/src/lib/desktop_backend.cpp)
add_library(murmo_gtk STATIC ${MURMO_GTK_SOURCES})
target_include_directories(murmo_gtk PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(murmo_gtk PUBLIC murmo_core PkgConfig::MURMO_GTK PRIVATE murmo_assets_app_pages)

# The benchmark drives the host in-process with the tests' page; its target only exists
# once bench/ has been read, so the link is added at the end of the top-level folder.
function(murmo_gtk_link_bench)
  if(TARGET bench_desktop_host AND TARGET murmo_assets_host_test_page)
    target_link_libraries(bench_desktop_host PRIVATE murmo_gtk murmo_assets_host_test_page)
  endif()
  # The terminal view's benchmark runs the program's own start-up with its embedded pages.
  if(TARGET bench_terminal_view)
    target_link_libraries(bench_terminal_view PRIVATE murmo_gtk PkgConfig::MURMO_GTK)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL murmo_gtk_link_bench)
