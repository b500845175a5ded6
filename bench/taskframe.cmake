# One capture of a 2880x1800 window to a 1440x900 JPEG, beside libturbojpeg alone and ImageMagick's
# import. Needs a display at least that large: xvfb-run -s "-screen 0 2880x1800x24".
pkg_check_modules(BENCH_TASKFRAME_XCB REQUIRED IMPORTED_TARGET xcb)
add_executable(veltrano_bench_taskframe "${CMAKE_CURRENT_LIST_DIR}/bench_taskframe.cpp")
target_link_libraries(veltrano_bench_taskframe PRIVATE task_frame_core benchmark::benchmark PkgConfig::BENCH_TASKFRAME_XCB)
