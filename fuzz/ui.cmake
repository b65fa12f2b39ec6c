# The canvas: BMP decoding, text layout and drawing, stretching and regions (see ui_canvas_fuzz.cpp).
# Its kept corpus, ui_corpus/, is replayed by ctest in every build (tests/ui).
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(ui_canvas_fuzz ${CMAKE_CURRENT_LIST_DIR}/ui_canvas_fuzz.cpp)
  target_link_libraries(ui_canvas_fuzz PRIVATE ui)
  target_compile_options(ui_canvas_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(ui_canvas_fuzz PRIVATE -fsanitize=fuzzer)
  target_compile_options(ui PRIVATE -fsanitize=fuzzer-no-link)
else()
  message(WARNING "fuzz/ui.cmake: libFuzzer needs clang; ui_canvas_fuzz is not built")
endif()
