# User-interface drawing against cairo (Debian libcairo2-dev) doing the same in the same run.
# Run: build/bin/ui_bench (see bench/README.md).
add_executable(ui_bench ${CMAKE_CURRENT_SOURCE_DIR}/ui_bench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ui_button_bench.cpp)
target_link_libraries(ui_bench PRIVATE ui benchmark::benchmark)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(LU_CAIRO QUIET IMPORTED_TARGET cairo)
endif()
if(LU_CAIRO_FOUND)
  target_link_libraries(ui_bench PRIVATE PkgConfig::LU_CAIRO)
  target_compile_definitions(ui_bench PRIVATE LU_HAVE_CAIRO)
else()
  message(STATUS "ui_bench: cairo not found, its peer benchmarks are left out")
endif()

# The live log window under a flooding log writer, and its full repaint. Run: build/bin/livelog_bench
add_executable(livelog_bench ${CMAKE_CURRENT_SOURCE_DIR}/livelog_bench.cpp)
target_link_libraries(livelog_bench PRIVATE ui logging benchmark::benchmark)
