# Control-pipe round trip against the stand-in host service, beside a bare Node echo child.
add_executable(veltrano_bench_pipe "${CMAKE_CURRENT_SOURCE_DIR}/bench_pipe.cpp")
target_link_libraries(veltrano_bench_pipe PRIVATE host_core benchmark::benchmark)
target_compile_definitions(veltrano_bench_pipe PRIVATE VELTRANO_BUNDLE_DIR="${VELTRANO_BUNDLE_DIR}")
add_dependencies(veltrano_bench_pipe host_scripts)
