# The agent catalogue: one read of the agent list with the real installation checks.
add_executable(veltrano_bench_agent_catalogue "${CMAKE_CURRENT_LIST_DIR}/bench_agent_catalogue.cpp")
target_link_libraries(veltrano_bench_agent_catalogue PRIVATE shell_core test_support benchmark::benchmark)
target_compile_definitions(veltrano_bench_agent_catalogue PRIVATE VELTRANO_BENCH_BUNDLE="${VELTRANO_BUNDLE_DIR}")
add_dependencies(veltrano_bench_agent_catalogue host_scripts)
