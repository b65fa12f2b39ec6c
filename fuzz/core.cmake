# The plugin core: dispatch of one received Stream Deck text.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(core_dispatch_fuzz ${CMAKE_CURRENT_LIST_DIR}/core_dispatch_fuzz.cpp)
  target_link_libraries(core_dispatch_fuzz PRIVATE core)
  target_compile_options(core_dispatch_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(core_dispatch_fuzz PRIVATE -fsanitize=fuzzer)
  # Coverage feedback from the code under test.
  target_compile_options(core PRIVATE -fsanitize=fuzzer-no-link)
else()
  message(WARNING "fuzz/core.cmake: libFuzzer needs clang; core_dispatch_fuzz is not built")
endif()
