# The host controller: its state, environment and configuration alone, and its service
# lifecycle against the stand-in host service under Node.js.
veltrano_add_test(tst_host_controller
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/HostControllerTest.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/HostControllerFixture.h"
  LIBS host_core)
# The helper starts children through our runners, so that a test can kill it or let it end.
add_executable(child_runner_helper "${CMAKE_CURRENT_LIST_DIR}/child_runner_helper.cpp")
target_link_libraries(child_runner_helper PRIVATE host_core)
set_target_properties(child_runner_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/bin")
veltrano_add_test(tst_host_service
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/HostServiceTest.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/HostControllerFixture.h"
  LIBS host_core)
target_compile_definitions(tst_host_service PRIVATE CHILD_RUNNER_HELPER="$<TARGET_FILE:child_runner_helper>")
add_dependencies(tst_host_service child_runner_helper host_scripts)
# The project command against the stand-in script under Node.js.
veltrano_add_test(tst_project_command
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_project_command.cpp"
  LIBS host_core)
add_dependencies(tst_project_command host_scripts)
# The Codex login agent's machinery: the direct run of the agent and the restart task.
veltrano_add_test(tst_codex_login_support
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_codex_login_support.cpp"
  LIBS host_core)
veltrano_add_test(tst_host_codex_login
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_host_codex_login.cpp"
  LIBS host_core)
# Switching the Codex hand-off and the desktop hand-off, beside the stand-in host service.
veltrano_add_test(tst_host_codex_handoff
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_host_codex_handoff.cpp"
  LIBS host_core)
add_dependencies(tst_host_codex_handoff host_scripts)
# The Codex hand-off alone over a fake service side and agent registration.
veltrano_add_test(tst_codex_handoff
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_codex_handoff.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/FakeHostServiceAccess.h"
          "${CMAKE_CURRENT_LIST_DIR}/HostControllerFixture.h"
  LIBS host_core)
# The agent start-up watch and the refresh after activation or wake.
veltrano_add_test(tst_agent_startup
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/AgentStartupTest.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/HostControllerFixture.h"
  LIBS host_core)
add_dependencies(tst_agent_startup host_scripts)
# Agent start-up alone, against a fake of the service side and of the agents' parts.
veltrano_add_test(tst_agent_startup_part
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/AgentStartupPartTest.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/FakeHostServiceAccess.h"
  LIBS host_core)
# The installation checks of the agent catalogue: kept between status passes and changes.
veltrano_add_test(tst_agent_installations
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/AgentInstallationsTest.cpp"
          "${CMAKE_CURRENT_LIST_DIR}/HostControllerFixture.h"
  LIBS host_core)
add_dependencies(tst_agent_installations host_scripts)
# The Codex hand-off end to end: the real login agent and stand-in runtime, and a fake Codex
# desktop bundle whose main executable really connects to the runtime's socket.
add_executable(fake_codex_desktop "${CMAKE_CURRENT_LIST_DIR}/fake_codex_desktop.cpp")
set_target_properties(fake_codex_desktop PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/bin")
veltrano_add_test(tst_codex_handoff_end_to_end NORMAL_USER
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/tst_codex_handoff_end_to_end.cpp"
  LIBS host_core)
target_compile_definitions(tst_codex_handoff_end_to_end PRIVATE
  FAKE_CODEX_DESKTOP="$<TARGET_FILE:fake_codex_desktop>")
add_dependencies(tst_codex_handoff_end_to_end fake_codex_desktop VeltranoCodexLogin host_scripts)
# Both run Codex desktop instances as the test user: never at the same time.
set_tests_properties(tst_codex_handoff_end_to_end PROPERTIES RESOURCE_LOCK codex-user-processes)
