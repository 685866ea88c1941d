# WebSocket client (Boost.Beast over OpenSSL) and the cloud recogniser's gzip frames (zlib).
find_package(Boost 1.81 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
target_link_libraries(murmo_core PUBLIC Boost::headers OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB)

# The recogniser benchmark drives the real session against the fake service of the tests.
function(murmo_link_volc_bench)
  if(TARGET bench_volc_asr)
    file(GLOB volc_bench_support CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/tests/support/fake_volc_server.cpp
      ${CMAKE_SOURCE_DIR}/tests/support/ws_test_server.cpp
      ${CMAKE_SOURCE_DIR}/tests/support/test_certs.cpp)
    target_sources(bench_volc_asr PRIVATE ${volc_bench_support})
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL murmo_link_volc_bench)
