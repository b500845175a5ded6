# The host controller: one status-monitor pass, and the idle cost of a running controller.
add_executable(veltrano_bench_host_controller "${CMAKE_CURRENT_LIST_DIR}/bench_host_controller.cpp")
target_link_libraries(veltrano_bench_host_controller PRIVATE host_core test_support benchmark::benchmark)
target_compile_definitions(veltrano_bench_host_controller PRIVATE VELTRANO_BENCH_BUNDLE="${VELTRANO_BUNDLE_DIR}")
add_dependencies(veltrano_bench_host_controller host_scripts)
