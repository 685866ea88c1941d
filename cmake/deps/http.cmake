# The HTTP client layer (src/platform/http) is libcurl; the tests' local servers are
# cpp-httplib, linked into the shared test support once that target exists.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(murmo_core PUBLIC PkgConfig::CURL)

pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)

function(murmo_link_local_http_server)
  if(TARGET murmo_test_support)
    target_link_libraries(murmo_test_support PUBLIC PkgConfig::HTTPLIB)
  endif()
  # The download benchmark serves its archive from the same local server helper.
  if(TARGET bench_model_download AND TARGET murmo_test_support)
    target_link_libraries(bench_model_download PRIVATE murmo_test_support)
  endif()
endfunction()
# The tests and benchmarks are added after this file is read; link them at the end.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL murmo_link_local_http_server)
