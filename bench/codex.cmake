# The Codex desktop connection check among many processes, beside pgrep and ss in the same run.
add_executable(veltrano_bench_codex "${CMAKE_CURRENT_SOURCE_DIR}/bench_codex.cpp")
target_link_libraries(veltrano_bench_codex PRIVATE shared benchmark::benchmark)
target_compile_definitions(veltrano_bench_codex PRIVATE CODEX_PROCESS_HELPER="$<TARGET_FILE:codex_process_helper>")
add_dependencies(veltrano_bench_codex codex_process_helper)
