# DeepSeek support: the bridge plug-in in profiles (real files, the fake dsh under Node.js), the
# scan of the user's real processes, the card state, and the connection settings against the
# stand-in host service.
veltrano_add_test(tst_deepseek_plugin
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/DeepSeekPluginTest.cpp"
  LIBS host_core)
add_dependencies(tst_deepseek_plugin deepseek_bridge)
veltrano_add_test(tst_deepseek_processes NORMAL_USER
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/DeepSeekProcessesTest.cpp"
  LIBS host_core)
veltrano_add_test(tst_deepseek_card_state
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/DeepSeekCardStateTest.cpp"
  LIBS host_core)
veltrano_add_test(tst_deepseek_settings
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/DeepSeekSettingsTest.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/HostControllerFixture.h"
  LIBS host_core)
add_dependencies(tst_deepseek_settings host_scripts)
# The automatic DeepSeek preparation against the stand-in host service and scripts, a fake
# desktop bundle and the fake dsh; the process scan needs a normal user.
veltrano_add_test(tst_deepseek_preparation NORMAL_USER
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/DeepSeekPreparationTest.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/HostControllerFixture.h"
  LIBS host_core)
add_dependencies(tst_deepseek_preparation host_scripts deepseek_bridge)
# The DeepSeek part alone against a fake of the service side, a real control pipe and the fake
# dsh; its passes scan the test user's processes.
veltrano_add_test(tst_deepseek_support NORMAL_USER
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_deepseek_support.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/FakeHostServiceAccess.h"
          "${CMAKE_CURRENT_LIST_DIR}/HostControllerFixture.h"
  LIBS host_core)
add_dependencies(tst_deepseek_support host_scripts deepseek_bridge)
# These scan, or start, the test user's DeepSeek processes: never at the same time.
set_tests_properties(tst_deepseek_processes tst_deepseek_preparation tst_deepseek_support
  PROPERTIES RESOURCE_LOCK deepseek-user-processes)
