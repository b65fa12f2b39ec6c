# The socket server against a raw POSIX accept loop in the same run. Run: build/bin/server_bench
# (see bench/README.md, section Socket server).
add_executable(server_bench ${CMAKE_CURRENT_SOURCE_DIR}/server/ServerBench.cpp)
target_link_libraries(server_bench PRIVATE net benchmark::benchmark)
