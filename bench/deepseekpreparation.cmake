# CPU time of one whole DeepSeek preparation pass: installing, current with the desktop application
# running, and current with nothing to do.
add_executable(veltrano_bench_deepseek_preparation "${CMAKE_CURRENT_LIST_DIR}/bench_deepseek_preparation.cpp")
target_link_libraries(veltrano_bench_deepseek_preparation PRIVATE host_core benchmark::benchmark)
target_compile_definitions(veltrano_bench_deepseek_preparation PRIVATE
  VELTRANO_BENCH_BUNDLE="${VELTRANO_BUNDLE_DIR}"
  VELTRANO_BENCH_FAKE_DSH="${CMAKE_BINARY_DIR}/tests/data/fake-dsh.mjs")
add_dependencies(veltrano_bench_deepseek_preparation host_scripts deepseek_bridge)
