# GoogleTest: the system package, or built from the packaged sources (needed
# for 32-bit builds, where the packaged library does not link).
if(VDL_GTEST_FROM_SOURCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # The googletest sources define GTest::gtest and friends themselves.
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# vdl_test(NAME LABEL <subsystem> SOURCES ... [LIBS ...])
# A GoogleTest executable whose tests are registered one by one with CTest
# under the subsystem's label. Tests link the driver's object library (white
# box) and the runtime stand-in; VDL_DRIVER_PATH names the built driver.
function(vdl_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE vdl_driver_core v60runx vdl_test_support vdl_test_main GTest::gtest
                        vdl_warnings ${T_LIBS})
  add_dependencies(${name} v60vdlx)
  # The list of tests is asked of the program when CTest starts; a first
  # start under wine on a busy machine can take longer than the default 5 s.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
