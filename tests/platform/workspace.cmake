# The Linux Workspace against real processes; the test program doubles as the opened application.
veltrano_add_test(tst_workspace SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_workspace.cpp LIBS platform NORMAL_USER)
