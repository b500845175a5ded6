# One capture of a 2880x1800 window to a 1440x900 JPEG (through shared memory and through the socket),
# beside libturbojpeg alone and ImageMagick's import, and the ratio of the medians. Needs a display at
# least that large: xvfb-run -a -s "-screen 0 2880x1800x24" build/bench/veltrano_bench_taskframe
pkg_check_modules(BENCH_TASKFRAME_XCB REQUIRED IMPORTED_TARGET xcb libturbojpeg)
add_executable(veltrano_bench_taskframe "${CMAKE_CURRENT_LIST_DIR}/bench_taskframe.cpp")
target_link_libraries(veltrano_bench_taskframe PRIVATE task_frame_core benchmark::benchmark PkgConfig::BENCH_TASKFRAME_XCB)
