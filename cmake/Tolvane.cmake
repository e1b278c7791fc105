# tolvane_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable, registered with ctest.
function(tolvane_test name)
  if(NOT TOLVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE TOLVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             TOLVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                       PROPERTIES TIMEOUT 120)
endfunction()
