# Dependency direction: nothing depends on the application shell. Only the composition root
# (kh_app_root) may link kh_app, and only executables may link kh_app_root. Called once every
# library is defined; a violation stops the configure step.
#
# Includes point down: a source file under src/ includes only its own layer's folders and the
# ones below, in the order of the "layers" block of docs/ARCHITECTURE.md. Checked at configure
# time, and again by the build (target kh_include_layering) whenever a source file changes.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)  # the policies of the functions below
endif()

function(_kh_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _kh_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# kh_check_app_layering(DIRECTORY <dir>): checks every library target defined under <dir>.
function(kh_check_app_layering)
  cmake_parse_arguments(ARG "" "DIRECTORY" "" ${ARGN})
  if(NOT ARG_DIRECTORY)
    set(ARG_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  _kh_collect_targets(${ARG_DIRECTORY} targets)
  set(problems "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" OR type STREQUAL "UTILITY")
      continue()
    endif()
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    if("kh_app" IN_LIST links AND NOT target STREQUAL "kh_app_root")
      list(APPEND problems "${target} links kh_app")
    endif()
    if("kh_app_root" IN_LIST links)
      list(APPEND problems "${target} links kh_app_root")
    endif()
  endforeach()
  if(problems)
    list(JOIN problems "; " text)
    message(FATAL_ERROR "Layering: only kh_app_root and executables may link the application shell: ${text}")
  endif()
endfunction()

# The folders of the "layers" block (a fenced block opened with ```layers) in `file`, from the
# top; the first word of each line is a folder under src/, the rest of the line a comment.
function(_kh_read_layers file out)
  file(READ ${file} text)
  if(NOT text MATCHES "\n```layers\n([^`]*)```")
    message(FATAL_ERROR "Layering: ${file} has no ```layers block")
  endif()
  string(REPLACE "\n" ";" lines "${CMAKE_MATCH_1}")
  set(layers "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*([^ \t]+)")
      list(APPEND layers ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${layers} PARENT_SCOPE)
endfunction()

# The entry of `layers` that holds folder `dir` (relative to src/): the longest listed prefix, or
# empty when none is listed.
function(_kh_layer_of dir layers out)
  set(path "${dir}")
  while(path)
    if(path IN_LIST layers)
      set(${out} "${path}" PARENT_SCOPE)
      return()
    endif()
    get_filename_component(path "${path}" DIRECTORY)
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

# kh_check_include_layering(SOURCE_ROOT <src> LAYERS_FILE <doc>): every .h and .cpp file under
# SOURCE_ROOT; an `#include "<folder>/..."` of a listed folder above the file's own stops with
# "Layering: ..." naming the file and the include. A folder with sources that is not listed stops
# too, so that each new folder is placed in the order.
function(kh_check_include_layering)
  cmake_parse_arguments(ARG "" "SOURCE_ROOT;LAYERS_FILE" "" ${ARGN})
  _kh_read_layers(${ARG_LAYERS_FILE} layers)
  list(REVERSE layers)  # from the bottom: a higher index is a higher layer
  set(tops "")
  foreach(entry IN LISTS layers)
    string(REGEX REPLACE "/.*" "" top "${entry}")
    list(APPEND tops ${top})
  endforeach()
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${ARG_SOURCE_ROOT}
       ${ARG_SOURCE_ROOT}/*.h ${ARG_SOURCE_ROOT}/*.cpp)
  list(SORT files)
  set(problems "")
  set(unlisted "")
  foreach(file IN LISTS files)
    get_filename_component(dir "${file}" DIRECTORY)
    if(NOT dir)
      continue()
    endif()
    _kh_layer_of("${dir}" "${layers}" own)
    if(NOT own)
      string(REGEX REPLACE "/.*" "" top "${dir}")
      list(APPEND unlisted ${top})
      continue()
    endif()
    list(FIND layers "${own}" own_index)
    file(STRINGS ${ARG_SOURCE_ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
      string(REGEX REPLACE "/.*" "" top "${included}")
      if(NOT top IN_LIST tops)
        continue()  # not a folder of src/
      endif()
      get_filename_component(included_dir "${included}" DIRECTORY)
      _kh_layer_of("${included_dir}" "${layers}" target)
      if(NOT target)
        continue()
      endif()
      list(FIND layers "${target}" target_index)
      if(target_index GREATER own_index)
        list(APPEND problems "src/${file} includes \"${included}\" (${own} is below ${target})")
      endif()
    endforeach()
  endforeach()
  if(unlisted)
    list(REMOVE_DUPLICATES unlisted)
    list(JOIN unlisted ", " text)
    message(FATAL_ERROR "Layering: folders that the layers block of ${ARG_LAYERS_FILE} does not place:\n  ${text}")
  endif()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "Layering: an include runs up a layer (the layers block of ${ARG_LAYERS_FILE}):\n  ${text}")
  endif()
endfunction()

# kh_add_include_layering_target(SOURCE_ROOT <src> LAYERS_FILE <doc>): the same check as a build
# step that runs again whenever one of the checked files or the layer list changes.
function(kh_add_include_layering_target)
  cmake_parse_arguments(ARG "" "SOURCE_ROOT;LAYERS_FILE" "" ${ARGN})
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${ARG_SOURCE_ROOT}/*.h ${ARG_SOURCE_ROOT}/*.cpp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/kh_include_layering.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DKH_LAYERING_SOURCE_ROOT=${ARG_SOURCE_ROOT}
            -DKH_LAYERING_FILE=${ARG_LAYERS_FILE} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files} ${ARG_LAYERS_FILE} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Checking that includes point down the layers"
    VERBATIM)
  add_custom_target(kh_include_layering ALL DEPENDS ${stamp})
endfunction()

# Script mode (the build step above).
if(CMAKE_SCRIPT_MODE_FILE AND KH_LAYERING_SOURCE_ROOT)
  kh_check_include_layering(SOURCE_ROOT ${KH_LAYERING_SOURCE_ROOT} LAYERS_FILE ${KH_LAYERING_FILE})
endif()
