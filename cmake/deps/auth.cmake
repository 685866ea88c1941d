# Account sign-in: SHA-256 of the proof key from OpenSSL. The benchmark drives the sign-in
# against the fake account service of the test support.
find_package(OpenSSL REQUIRED)
target_link_libraries(murmo_core PUBLIC OpenSSL::Crypto)

function(murmo_link_auth_bench)
  if(TARGET bench_auth AND TARGET murmo_test_support)
    target_link_libraries(bench_auth PRIVATE murmo_test_support)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL murmo_link_auth_bench)
