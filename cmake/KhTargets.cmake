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

# Precompiled headers, each shared by many targets (a fifth to a half less to compile per source).
# kh_pch_target(NAME HEADER LINKS ...) precompiles HEADER (with the empty source beside it, same
# name, .cpp) in the object library NAME, with the warnings and the options LINKS give it: they
# must be the ones its users are built with, or the compiler refuses the file (-Wpedantic, for
# one, changes what it predefines; so do -O0 and -O2). kh_use_pch(TARGET NAME) makes TARGET's
# sources use it. -DKH_PCH=OFF builds every source with only what it includes.
option(KH_PCH "Precompile the headers most sources include" ON)
function(kh_pch_target name header)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  if(NOT KH_PCH OR TARGET ${name})
    return()
  endif()
  string(REGEX REPLACE "\\.h$" ".cpp" source "${header}")
  add_library(${name} OBJECT ${source})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_compile_options(${name} PRIVATE ${KH_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  target_precompile_headers(${name} PRIVATE ${header})
endfunction()

function(kh_use_pch target name)
  if(TARGET ${name})
    target_precompile_headers(${target} REUSE_FROM ${name})
    # A precompiled header the compiler refuses costs its whole text again in every source: say so.
    target_compile_options(${target} PRIVATE -Winvalid-pch)
  endif()
endfunction()

# The headers nearly every test source includes (tests/support/test_pch.h), for every kh_test
# program; call it where the test programs' compile options apply (tests/CMakeLists.txt).
# kh_use_test_pch(TARGET) gives it to a GoogleTest program or library of the tests/ folder not
# made by kh_test (the views' render harness and its programs).
function(kh_test_pch_target)
  kh_pch_target(kh_test_pch ${PROJECT_SOURCE_DIR}/tests/support/test_pch.h
    LINKS GTest::gtest GTest::gmock Qt6::Core QCoro6::Core)
endfunction()
function(kh_use_test_pch target)
  kh_use_pch(${target} kh_test_pch)
  kh_moc_file_without_pch(${target})
endfunction()
# AUTOMOC compiles the moc output no source includes in <target>_autogen/mocs_compilation.cpp. A
# test or benchmark program includes its own (foo_test.moc), so there the file is nearly always
# empty, yet with a precompiled header it paid a second or more just to load it: some 250 programs'
# worth.
function(kh_moc_file_without_pch target)
  get_target_property(dir ${target} BINARY_DIR)
  set_source_files_properties("${dir}/${target}_autogen/mocs_compilation.cpp"
    TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# The headers most subsystem sources include (src/base/precompiled.h: the standard library, Qt's
# core, QCoro, nlohmann-json, which kh_base gives every library), for every kh_library target; and
# those of the views (src/ui/kit/precompiled.h: Qt's core, GUI, QML and Quick), for the views' QML
# modules and the code QML compiles into them (kh_use_view_pch). Both are made before the first
# library (src/CMakeLists.txt).
function(kh_library_pch_targets)
  kh_pch_target(kh_library_pch ${PROJECT_SOURCE_DIR}/src/base/precompiled.h
    LINKS Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json)
  kh_pch_target(kh_view_pch ${PROJECT_SOURCE_DIR}/src/ui/kit/precompiled.h
    LINKS Qt6::Core Qt6::Gui Qt6::Qml Qt6::Quick)
endfunction()
function(kh_use_view_pch target)
  kh_use_pch(${target} kh_view_pch)
  # qt_add_qml_module, called after this, adds the module's plugin, its initialiser and the loader
  # of its compiled QML as targets of their own: they include the same Qt headers.
  # (A deferred call reads its variables when it runs: the name is put in now.)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL kh_use_view_pch_in_module_parts ${target})")
endfunction()
function(kh_use_view_pch_in_module_parts target)
  foreach(part ${target}_qmlcache ${target}plugin ${target}plugin_init)
    if(TARGET ${part})
      target_compile_options(${part} PRIVATE ${KH_WARNINGS})
      kh_use_pch(${part} kh_view_pch)
    endif()
  endforeach()
endfunction()

# kh_uses_base(OUT NAME LINKS...): OUT is true when NAME is kh_base or LINKS reach it, directly or
# through the public links of the targets they name.
function(kh_uses_base out name)
  set(todo ${name} ${ARGN})
  set(seen "")
  set(found FALSE)
  while(todo)
    list(POP_FRONT todo item)
    if(item STREQUAL "kh_base")
      set(found TRUE)
      break()
    endif()
    if(item IN_LIST seen OR NOT TARGET ${item} OR item STREQUAL name)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(public ${item} INTERFACE_LINK_LIBRARIES)
    if(public)
      list(APPEND todo ${public})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# kh_library(NAME [NO_PCH] SOURCES ... LINKS ...): one static library per subsystem folder.
# NO_PCH: the library's sources see only the headers they include (a library with no Qt in its own
# code, which the precompiled Qt headers would hide).
function(kh_library name)
  cmake_parse_arguments(ARG "NO_PCH" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${KH_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  # The precompiled headers need what kh_base gives (Qt's core, QCoro, nlohmann-json, -fPIC).
  kh_uses_base(uses ${name} ${ARG_LINKS} ${ARG_PRIVATE_LINKS})
  if(uses AND NOT ARG_NO_PCH)
    kh_use_pch(${name} kh_library_pch)
  endif()
endfunction()

option(KH_TEST_UNITY "Compile each test program's sources as one" ON)

# kh_test(NAME [NO_UNITY] LABEL label SOURCES ... LINKS ...): one GoogleTest program, each test its own ctest entry.
# PROCESSORS n counts each of its tests as n of ctest's parallel slots (a test that runs a whole
# desktop of processes).
function(kh_test name)
  cmake_parse_arguments(ARG "NO_UNITY" "LABEL;TIMEOUT;PROCESSORS" "SOURCES;LINKS" ${ARGN})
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
  # A program's sources are compiled together, so the templates they share (GoogleTest's, QCoro's,
  # nlohmann-json's) are instantiated once per program, not once per source. NO_UNITY: sources
  # whose file-local names would meet.
  if(KH_TEST_UNITY AND NOT ARG_NO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  target_compile_options(${name} PRIVATE ${KH_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock kh_testsupport)
  kh_use_test_pch(${name})
  target_compile_definitions(${name} PRIVATE
    KH_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KH_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # ctest starts the costliest tests first. A new build directory has measured none yet, so the
  # programs that run windows, desktops and agents (COST 1, as every ui and integration test has)
  # start before the quick unit tests, which then fill the slots at the end.
  set(cost 0)
  if(NOT ARG_LABEL STREQUAL "unit")
    set(cost 1)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} PROCESSORS ${ARG_PROCESSORS} COST ${cost}
    DISCOVERY_TIMEOUT 60)
endfunction()
