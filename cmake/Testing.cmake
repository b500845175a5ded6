# The limit of one test program: many times its usual run, since on a machine loaded several times
# over its cores every real child it starts (a niced one most) may take many seconds. It ends only a
# hung test; each wait inside a test has its own, shorter limit.
set(VELTRANO_TEST_TIMEOUT 1200)

# veltrano_add_test(<name> SOURCES ... LIBS ... [NORMAL_USER] [GUI] [LABELS ...])
#
# NORMAL_USER: the test refuses to run as root; when VELTRANO_TEST_USER is set it is run as that
# user, with a HOME and runtime directory of its own.
# GUI: the test needs the X display (it gets the xcb platform), others run offscreen.
#
# A test whose every function skipped (QSKIP, e.g. a NORMAL_USER test run as root without a test
# user) is reported by CTest as "Skipped", never as passed. A test that ran anything and skipped
# some functions still passes; its output names the skips.
function(veltrano_add_test name)
  cmake_parse_arguments(ARG "NORMAL_USER;GUI" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test test_support ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/bin")
  set(command $<TARGET_FILE:${name}>)
  set(labels ${ARG_LABELS})
  if(ARG_NORMAL_USER)
    list(APPEND labels normal-user)
    if(VELTRANO_TEST_USER)
      set(command "${CMAKE_BINARY_DIR}/tests/as-test-user.sh" "${VELTRANO_TEST_USER}" $<TARGET_FILE:${name}>)
    endif()
  endif()
  add_test(NAME ${name} COMMAND ${command})
  set(env "VELTRANO_TEST_BUNDLE=${VELTRANO_BUNDLE_DIR}" "VELTRANO_TEST_DATA=${CMAKE_BINARY_DIR}/tests/data")
  if(NOT ARG_GUI)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  else()
    list(APPEND labels gui)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${VELTRANO_TEST_TIMEOUT}
    SKIP_REGULAR_EXPRESSION "Totals: 0 passed, 0 failed, [1-9][0-9]* skipped")
  if(labels)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  endif()
endfunction()
