# The packet receive side over byte buffers (see packet_decoder_fuzz.cpp). Its kept corpus,
# packet_corpus/, is replayed by ctest in every build (tests/net).
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(packet_decoder_fuzz ${CMAKE_CURRENT_LIST_DIR}/packet_decoder_fuzz.cpp)
  target_link_libraries(packet_decoder_fuzz PRIVATE net)
  target_compile_options(packet_decoder_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(packet_decoder_fuzz PRIVATE -fsanitize=fuzzer)
  target_compile_options(net PRIVATE -fsanitize=fuzzer-no-link)
else()
  message(WARNING "fuzz/packets.cmake: libFuzzer needs clang; packet_decoder_fuzz is not built")
endif()
