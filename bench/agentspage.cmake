# The agents page: one render when a status poll changed nothing, and when one agent changed.
add_executable(veltrano_bench_agents_page "${CMAKE_CURRENT_LIST_DIR}/bench_agents_page.cpp"
               "${CMAKE_SOURCE_DIR}/tests/app/window/FakeAgentsPageSource.h")
target_link_libraries(veltrano_bench_agents_page PRIVATE window_views benchmark::benchmark)
