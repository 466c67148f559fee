# Helpers that keep every target built the same way.

set(KH_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

# What the test and benchmark folders add to the optimised build (tests/ and bench/ apply these to
# every target they define). The code under test and the programs are the subsystems' libraries,
# built as the release program is; the test programs' own sources (fixtures, fakes, assertions) are
# built unoptimised and without debug information, as the sanitiser build runs them, which halves
# what a cold build spends on them (most of it was the optimiser and the debug information of
# GoogleTest's macros). GoogleTest reports file and line itself; a crash inside a subsystem still has
# that library's debug information. The benchmarks keep the optimiser (their loops are measured)
# and drop only the debug information.
set(KH_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-O0> $<$<CONFIG:RelWithDebInfo>:-g0>)
set(KH_BENCH_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-g0>)

# The headers nearly every test source includes (tests/support/test_pch.h), precompiled once in
# kh_test_pch and used by every kh_test program: a fifth to a half less to compile per test source.
# kh_test_pch_target() makes it; call it where the test programs' compile options apply.
option(KH_TEST_PCH "Precompile the headers most test sources include" ON)
function(kh_test_pch_target)
  if(NOT KH_TEST_PCH OR TARGET kh_test_pch)
    return()
  endif()
  add_library(kh_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/test_pch.cpp)
  set_target_properties(kh_test_pch PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  # The test programs' own options: a header precompiled with other ones is not used (-Wpedantic,
  # for one, changes what the compiler predefines).
  target_compile_options(kh_test_pch PRIVATE ${KH_WARNINGS})
  # Qt's core for the compile options it gives every test program (position-independent code).
  target_link_libraries(kh_test_pch PRIVATE GTest::gtest GTest::gmock Qt6::Core)
  target_precompile_headers(kh_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/test_pch.h)
endfunction()

# kh_library(NAME SOURCES ... LINKS ...): one static library per subsystem folder.
function(kh_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${KH_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
endfunction()

# kh_test(NAME LABEL label SOURCES ... LINKS ...): one GoogleTest program, each test its own ctest entry.
# PROCESSORS n counts each of its tests as n of ctest's parallel slots (a test that runs a whole
# desktop of processes).
function(kh_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;PROCESSORS" "SOURCES;LINKS" ${ARGN})
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KH_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock kh_testsupport)
  if(TARGET kh_test_pch)
    target_precompile_headers(${name} REUSE_FROM kh_test_pch)
    # A precompiled header the compiler refuses costs its whole text again in every source: say so.
    target_compile_options(${name} PRIVATE -Winvalid-pch)
  endif()
  target_compile_definitions(${name} PRIVATE
    KH_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KH_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} PROCESSORS ${ARG_PROCESSORS}
    DISCOVERY_TIMEOUT 60)
endfunction()
