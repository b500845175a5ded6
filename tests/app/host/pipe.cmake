# The control pipe alone, and against the stand-in host service under Node.js.
veltrano_add_test(tst_desktop_host_pipe
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/DesktopHostPipeTest.cpp"
  LIBS host_core)
veltrano_add_test(tst_desktop_host_pipe_service
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/DesktopHostPipeServiceTest.cpp"
  LIBS host_core shared)
add_dependencies(tst_desktop_host_pipe_service host_scripts)
