# The correction benchmark asks the tests' fake chat service as its judge.
function(murmo_link_correction_bench)
  if(TARGET bench_correction AND TARGET murmo_test_support)
    target_link_libraries(bench_correction PRIVATE murmo_test_support)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL murmo_link_correction_bench)
