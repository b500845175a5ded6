# One whole pass of the Codex login agent, beside one systemctl show-environment in the same run.
add_executable(veltrano_bench_codex_login "${CMAKE_CURRENT_SOURCE_DIR}/bench_codex_login.cpp")
target_link_libraries(veltrano_bench_codex_login PRIVATE codex_login_core benchmark::benchmark)
target_compile_definitions(veltrano_bench_codex_login PRIVATE VELTRANO_BUNDLE="${VELTRANO_BUNDLE_DIR}")
add_dependencies(veltrano_bench_codex_login VeltranoCodexLogin host_scripts)
