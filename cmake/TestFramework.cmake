# GoogleTest from the package archive's source, built for whichever target
# this tree is configured for. Nothing is downloaded.
set(QORVEX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(NOT EXISTS ${QORVEX_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest source not found at ${QORVEX_GTEST_SOURCE}; run scripts/setup")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${QORVEX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# A service that tests need running (a content server, say): the test
# `NAME.start` runs the START command before the first test that requires
# the fixture NAME, `NAME.stop` the STOP command after the last.
function(qorvex_add_fixture name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "START;STOP")
  add_test(NAME ${name}.start COMMAND ${arg_START})
  add_test(NAME ${name}.stop COMMAND ${arg_STOP})
  set_tests_properties(${name}.start PROPERTIES FIXTURES_SETUP ${name})
  set_tests_properties(${name}.stop PROPERTIES FIXTURES_CLEANUP ${name})
endfunction()

# Registers a GoogleTest executable with CTest. Discovery happens when CTest
# runs, so the build never starts Wine.
function(qorvex_add_gtest target)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 ${ARGN})
endfunction()
