# GoogleTest: the system package natively; built from Debian's sources for the Windows cross build.
if(CMAKE_CROSSCOMPILING)
  if(NOT TARGET GTest::gtest_main)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    # Newer googletest sources define these aliases themselves.
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
    endif()
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  # Under Wine every start of a program costs about a second, and test discovery would start each test
  # program at build time and once more per test case. So in the cross build a test program is one
  # ctest test that runs all of its cases in one start; a failure still names the failing cases in the
  # output. The common options of gtest_discover_tests are honoured; discovery-only ones are ignored.
  function(gtest_discover_tests target)
    cmake_parse_arguments(GTD "NO_PRETTY_TYPES;NO_PRETTY_VALUES"
                          "WORKING_DIRECTORY;TEST_PREFIX;TEST_SUFFIX;TEST_LIST;DISCOVERY_TIMEOUT;DISCOVERY_MODE;XML_OUTPUT_DIR"
                          "EXTRA_ARGS;PROPERTIES;TEST_FILTER" ${ARGN})
    if(NOT GTD_WORKING_DIRECTORY)
      set(GTD_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    set(name "${GTD_TEST_PREFIX}${target}${GTD_TEST_SUFFIX}")
    add_test(NAME ${name} COMMAND ${target} --gtest_color=no ${GTD_EXTRA_ARGS}
             WORKING_DIRECTORY ${GTD_WORKING_DIRECTORY})
    if(GTD_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${GTD_PROPERTIES})
    endif()
  endfunction()
endif()
