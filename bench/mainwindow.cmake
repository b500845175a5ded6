# The main window's root: one render when a status poll changed nothing.
add_executable(veltrano_bench_main_window "${CMAKE_CURRENT_LIST_DIR}/bench_main_window.cpp"
               "${CMAKE_SOURCE_DIR}/tests/app/window/FakeAgentsPageSource.h"
               "${CMAKE_SOURCE_DIR}/tests/app/window/FakeMainWindowSource.h")
target_link_libraries(veltrano_bench_main_window PRIVATE window_root account_pages_test_support
                                                         benchmark::benchmark)
# Veltrano at rest with its main window open (idle CPU over 60 s); see the top of the source.
add_executable(veltrano_bench_window_idle "${CMAKE_CURRENT_LIST_DIR}/bench_window_idle.cpp")
target_link_libraries(veltrano_bench_window_idle PRIVATE veltrano_bench_app_support)
target_compile_definitions(veltrano_bench_window_idle PRIVATE VELTRANO_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(veltrano_bench_window_idle Veltrano host_scripts)
