# The chat-completions client benchmark serves its replies from the tests' fake chat service.
function(murmo_link_polish_bench)
  if(TARGET bench_polish_client AND TARGET murmo_test_support)
    target_link_libraries(bench_polish_client PRIVATE murmo_test_support)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL murmo_link_polish_bench)
