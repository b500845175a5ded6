# Claude Code support and terminal scripts: the command runner against the stand-in host script,
# the scripts run by bash through the fake terminal, the Claude Code support alone on a fake
# service side, and the controller's Claude Code operations.
veltrano_add_test(tst_claude_commands
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_claude_commands.cpp"
  LIBS host_core)
add_dependencies(tst_claude_commands host_scripts)
veltrano_add_test(tst_claude_support
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_claude_support.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/FakeHostServiceAccess.h"
          "${CMAKE_CURRENT_LIST_DIR}/HostControllerFixture.h"
  LIBS host_core)
add_dependencies(tst_claude_support host_scripts)
veltrano_add_test(tst_terminal_scripts
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_terminal_scripts.cpp"
  LIBS host_core)
veltrano_add_test(tst_host_claude
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_host_claude.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/HostControllerFixture.h"
          "${CMAKE_CURRENT_LIST_DIR}/HostControllerParts.h"
  LIBS host_core)
add_dependencies(tst_host_claude host_scripts)
