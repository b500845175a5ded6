# A small process that the inspection tests start, optionally connected to a Unix socket.
add_executable(codex_process_helper ${CMAKE_CURRENT_LIST_DIR}/codex_process_helper.cpp)
set_target_properties(codex_process_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/bin")

veltrano_add_test(tst_process_inspection SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_process_inspection.cpp LIBS platform Qt6::Network NORMAL_USER)
target_compile_definitions(tst_process_inspection PRIVATE CODEX_PROCESS_HELPER="$<TARGET_FILE:codex_process_helper>")
add_dependencies(tst_process_inspection codex_process_helper)
veltrano_add_test(tst_process_inspection_root SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_process_inspection_root.cpp LIBS platform)
veltrano_add_test(tst_launch_environment SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_launch_environment.cpp LIBS platform)
veltrano_add_test(tst_child_process SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_child_process.cpp LIBS platform)
# Runs as root in CI, where it can give items to another user.
veltrano_add_test(tst_code_signature SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_code_signature.cpp LIBS platform)
target_compile_definitions(tst_code_signature PRIVATE CODEX_PROCESS_HELPER="$<TARGET_FILE:codex_process_helper>")
add_dependencies(tst_code_signature codex_process_helper)
# An application that lets go of a child that runs to its end and quits.
add_executable(child_exit_helper ${CMAKE_CURRENT_LIST_DIR}/child_exit_helper.cpp)
target_link_libraries(child_exit_helper PRIVATE platform)
set_target_properties(child_exit_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/bin")
target_compile_definitions(tst_child_process PRIVATE CHILD_EXIT_HELPER="$<TARGET_FILE:child_exit_helper>")
add_dependencies(tst_child_process child_exit_helper)
