# The socket layer on loopback against raw POSIX calls in the same run. Run: build/bin/net_bench
# (see bench/README.md, section Sockets).
add_executable(net_bench ${CMAKE_CURRENT_SOURCE_DIR}/net/NetBench.cpp)
target_link_libraries(net_bench PRIVATE net benchmark::benchmark)
