# Key press end to end and the idle cost of 100 KestoTalk links, against the plugin executable.
# Run: build/bin/keypress_bench (see bench/README.md, section Key press end to end).
add_executable(keypress_bench ${CMAKE_CURRENT_SOURCE_DIR}/keypress/KeyPressBench.cpp)
target_link_libraries(keypress_bench PRIVATE streamdeck_app_server net benchmark::benchmark Threads::Threads)
add_dependencies(keypress_bench luStreamdeck)
target_compile_definitions(keypress_bench PRIVATE LU_PLUGIN_EXE="$<TARGET_FILE:luStreamdeck>")
