veltrano_add_test(tst_host_configuration SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_host_configuration.cpp LIBS shared)
veltrano_add_test(tst_app_data SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_data.cpp LIBS shared)
veltrano_add_test(tst_host_status SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_host_status.cpp LIBS shared)
veltrano_add_test(tst_vocabulary SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_vocabulary.cpp LIBS shared)
