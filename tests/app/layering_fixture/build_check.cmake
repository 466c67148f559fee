# The include check as a build step: a clean fixture builds its check, and the same build fails
# once a source file gains an include that runs up a layer (no configure step in between).
# Run with -DKH_LAYERING_MODULE=<module> -DKH_FIXTURE_DIR=<fixture> -DKH_WORK_DIR=<build folder>.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${KH_WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${KH_FIXTURE_DIR} -B ${KH_WORK_DIR}
                        -DKH_LAYERING_MODULE=${KH_LAYERING_MODULE} -DKH_FIXTURE_INCLUDE=none
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the clean fixture does not configure:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${KH_WORK_DIR} --target kh_include_layering
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the clean fixture's check fails:\n${out}")
endif()
file(APPEND ${KH_WORK_DIR}/src/low/low.cpp "#include \"high/high.h\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${KH_WORK_DIR} --target kh_include_layering
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "the build let an upward include through:\n${out}")
endif()
if(NOT out MATCHES "src/low/low.cpp includes \"high/high.h\" \\(low is below high\\)")
  message(FATAL_ERROR "the build failed without naming the include:\n${out}")
endif()
message(STATUS "build check refused the upward include")
