veltrano_add_test(tst_launch_events SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_launch_events.cpp" LIBS platform)
veltrano_add_test(tst_application_watcher SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_application_watcher.cpp"
  LIBS platform)
veltrano_add_test(tst_system_events SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_system_events.cpp" LIBS platform Qt6::DBus)
