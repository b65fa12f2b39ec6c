# The logging call and the log writer, side by side with spdlog (Debian libspdlog-dev) and a raw
# write+fdatasync floor. Run: build/bin/logging_bench (see bench/README.md).
add_executable(logging_bench ${CMAKE_CURRENT_SOURCE_DIR}/logging_bench.cpp)
target_link_libraries(logging_bench PRIVATE logging benchmark::benchmark)
find_package(spdlog CONFIG QUIET)
if(spdlog_FOUND)
  target_link_libraries(logging_bench PRIVATE spdlog::spdlog)
  target_compile_definitions(logging_bench PRIVATE LU_HAVE_SPDLOG)
else()
  message(STATUS "logging_bench: spdlog not found, its peer benchmarks are left out")
endif()

# The log's repeat-limit table in the registry store. Run: build/bin/registry_bench.
add_executable(registry_bench ${CMAKE_CURRENT_SOURCE_DIR}/registry_bench.cpp)
target_link_libraries(registry_bench PRIVATE logging benchmark::benchmark)
