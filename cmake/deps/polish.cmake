# The chat-completions client benchmark serves its replies from the tests' fake chat service.
function(murmo_link_polish_bench)
  if(TARGET bench_polish_client AND TARGET murmo_test_support)
    target_link_libraries(bench_polish_client PRIVATE murmo_test_support)
  endif()
  # The streamed chat benchmark runs the program's own start-up with its windows and pages.
  if(TARGET bench_chat_stream AND TARGET murmo_test_support AND TARGET murmo_gtk)
    target_link_libraries(bench_chat_stream PRIVATE murmo_test_support murmo_gtk PkgConfig::MURMO_GTK)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL murmo_link_polish_bench)
