# One render of the devices page when nothing changed (the status poll's cost), offscreen.
add_executable(veltrano_bench_account_pages "${CMAKE_CURRENT_SOURCE_DIR}/bench_account_pages.cpp"
  "${CMAKE_SOURCE_DIR}/tests/app/account-pages/FakeAccountSources.h")
target_include_directories(veltrano_bench_account_pages PRIVATE "${CMAKE_SOURCE_DIR}/tests/app/account-pages")
target_link_libraries(veltrano_bench_account_pages PRIVATE account_pages_views benchmark::benchmark)
