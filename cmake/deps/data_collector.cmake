# The sync benchmark runs against the tests' fake backend.
function(murmo_link_data_sync_bench)
  if(TARGET bench_data_sync AND TARGET murmo_test_support)
    target_link_libraries(bench_data_sync PRIVATE murmo_test_support)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL murmo_link_data_sync_bench)
