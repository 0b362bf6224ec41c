# Helpers for the test suites.
find_package(GTest REQUIRED)
include(GoogleTest)

set(GLIMVEX_WITH_XVFB ${CMAKE_SOURCE_DIR}/tests/with-xvfb.sh)

# The executable both kinds of suite share: GoogleTest linked in, the source
# and build trees known to the tests, and a runtime folder of its own.
function(_glimvex_test_executable target sources libs)
  add_executable(${target} ${sources} ${CMAKE_SOURCE_DIR}/tests/common/private_runtime_dir.cpp)
  target_link_libraries(${target} PRIVATE ${libs} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    GLIMVEX_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    GLIMVEX_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# glimvex_add_gtest(target SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l])
# One executable, each TEST registered as its own CTest test. NO_PRETTY_VALUES
# keeps parameter values (which may be raw bytes) out of the test names.
function(glimvex_add_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  _glimvex_test_executable(${target} "${ARG_SOURCES}" "${ARG_LIBS}")
  gtest_discover_tests(${target}
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "${ARG_ENVIRONMENT}" TIMEOUT 300)
endfunction()

# glimvex_add_x11_gtest(target SOURCES ... LIBS ...)
# Tests that need an X server: each TEST is its own CTest test and runs under
# its own private Xvfb, which tests/with-xvfb.sh starts (it never uses a
# display that happens to be there), so they run in parallel like the others.
# The script is the target's emulator: gtest_discover_tests puts it in front
# of every test command (listing the tests needs no server; the script skips
# it then). With cmake_minimum_required below 3.29, CMP0158 is unset, so the
# emulator applies without cross-compiling.
function(glimvex_add_x11_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  _glimvex_test_executable(${target} "${ARG_SOURCES}" "${ARG_LIBS}")
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${GLIMVEX_WITH_XVFB})
  gtest_discover_tests(${target}
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "x11;${ARG_LABELS}" ENVIRONMENT "${ARG_ENVIRONMENT}" TIMEOUT 300)
endfunction()
