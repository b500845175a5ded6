# Revealing files through the file manager's D-Bus service, against a fake service on the session bus.
veltrano_add_test(tst_file_manager SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_file_manager.cpp LIBS platform)
