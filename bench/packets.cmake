# The packet wire format in memory: key presses built and framed, and decoded whole and in
# 1500-byte pieces. Run: build/bin/packet_bench (see bench/README.md, section Packets).
add_executable(packet_bench ${CMAKE_CURRENT_SOURCE_DIR}/packets/PacketBench.cpp)
target_link_libraries(packet_bench PRIVATE net benchmark::benchmark)
