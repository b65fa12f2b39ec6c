# The XML reader: arbitrary bytes read whole, in pieces and unit by unit (see xml_read_fuzz.cpp).
# Its kept corpus, xml_read_corpus/, is replayed by ctest in every build (tests/xml).
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(xml_read_fuzz ${CMAKE_CURRENT_LIST_DIR}/xml_read_fuzz.cpp)
  target_link_libraries(xml_read_fuzz PRIVATE xml)
  target_compile_options(xml_read_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(xml_read_fuzz PRIVATE -fsanitize=fuzzer)
  target_compile_options(xml PRIVATE -fsanitize=fuzzer-no-link)
else()
  message(WARNING "fuzz/xml.cmake: libFuzzer needs clang; xml_read_fuzz is not built")
endif()
