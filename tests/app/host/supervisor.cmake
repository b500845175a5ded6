# The service supervisor alone: launch, stop escalation and restart timing against the stand-in
# host service under Node.js, with a fake clock.
veltrano_add_test(tst_service_supervisor
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_service_supervisor.cpp"
  LIBS host_core)
add_dependencies(tst_service_supervisor host_scripts)
