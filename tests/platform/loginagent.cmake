veltrano_add_test(tst_login_agent_service SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_login_agent_service.cpp LIBS platform)
# As root, a real user manager of the test user runs the unit the application writes.
set_property(TEST tst_login_agent_service APPEND PROPERTY ENVIRONMENT "VELTRANO_TEST_USER=${VELTRANO_TEST_USER}")
