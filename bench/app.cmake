# Veltrano as a whole process (start to tray icon, idle CPU and memory) beside a minimal Qt tray
# program in the same run; see the top of bench_app.cpp for the command.
add_executable(veltrano_bench_minimal_tray "${CMAKE_CURRENT_LIST_DIR}/minimal_tray.cpp")
target_link_libraries(veltrano_bench_minimal_tray PRIVATE Qt6::Widgets)
pkg_check_modules(BENCH_APP_XCB REQUIRED IMPORTED_TARGET xcb)
# What the benchmarks of Veltrano as a whole process share (the stand-in, a signed-in session).
add_library(veltrano_bench_app_support STATIC "${CMAKE_CURRENT_LIST_DIR}/AppBench.cpp"
                                              "${CMAKE_CURRENT_LIST_DIR}/AppBench.h")
target_link_libraries(veltrano_bench_app_support PUBLIC account_core platform Qt6::Network)
target_compile_definitions(veltrano_bench_app_support PRIVATE
  VELTRANO_ACCOUNT_STANDIN="${CMAKE_SOURCE_DIR}/stand-ins/account-service/server.mjs")
add_executable(veltrano_bench_app "${CMAKE_CURRENT_LIST_DIR}/bench_app.cpp")
target_link_libraries(veltrano_bench_app PRIVATE veltrano_bench_app_support PkgConfig::BENCH_APP_XCB)
target_compile_definitions(veltrano_bench_app PRIVATE VELTRANO_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(veltrano_bench_app Veltrano veltrano_brand veltrano_bench_minimal_tray host_scripts)
