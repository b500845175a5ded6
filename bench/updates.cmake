# The package checks and the package download, beside openssl and curl in the same run.
add_executable(veltrano_bench_updates "${CMAKE_CURRENT_SOURCE_DIR}/bench_updates.cpp")
target_link_libraries(veltrano_bench_updates PRIVATE updates_core benchmark::benchmark)
target_compile_definitions(veltrano_bench_updates PRIVATE
  UPDATE_SERVER_SCRIPT="${CMAKE_SOURCE_DIR}/stand-ins/account-service/server.mjs")
