# Helpers for the test suites.
find_package(GTest REQUIRED)
include(GoogleTest)

set(GLIMVEX_WITH_XVFB ${CMAKE_SOURCE_DIR}/tests/with-xvfb.sh)

# The executable both kinds of suite share: GoogleTest linked in, and the
# source and build trees known to the tests.
function(_glimvex_test_executable target sources libs)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${libs} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    GLIMVEX_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    GLIMVEX_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# glimvex_add_gtest(target SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l])
# One executable, each TEST registered as its own CTest test.
function(glimvex_add_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  _glimvex_test_executable(${target} "${ARG_SOURCES}" "${ARG_LIBS}")
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "${ARG_ENVIRONMENT}" TIMEOUT 300)
endfunction()

# glimvex_add_x11_gtest(target SOURCES ... LIBS ...)
# Tests that need an X server: the whole executable runs under a private Xvfb
# that tests/with-xvfb.sh starts (it never uses a display that happens to be there).
function(glimvex_add_x11_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  _glimvex_test_executable(${target} "${ARG_SOURCES}" "${ARG_LIBS}")
  add_test(NAME ${target} COMMAND ${GLIMVEX_WITH_XVFB} $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES LABELS "x11;${ARG_LABELS}" TIMEOUT 600
    ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()
