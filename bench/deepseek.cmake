# The DeepSeek plug-in checks: the active-profile scan beside pgrep, and one profile's state.
add_executable(veltrano_bench_deepseek "${CMAKE_CURRENT_LIST_DIR}/bench_deepseek.cpp")
target_link_libraries(veltrano_bench_deepseek PRIVATE host_core benchmark::benchmark)
