# The tree follows its .clang-format. Run as
#   cmake -DSOURCE_DIR=<top of the tree> -P format_check.cmake
# Every tracked C++ source is given to clang-format in dry-run mode; a file it
# would change fails the check. The layout is written for clang-format 14:
# another version lays some lines out otherwise, so without version 14 the
# check says so and passes.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "format_check: give -DSOURCE_DIR=<top of the tree>")
endif()
find_program(CLANG_FORMAT NAMES clang-format-14 clang-format)
find_program(GIT git)
if(NOT CLANG_FORMAT OR NOT GIT)
  message(STATUS "format_check: clang-format 14 or git not found; not checked")
  return()
endif()
execute_process(COMMAND ${CLANG_FORMAT} --version OUTPUT_VARIABLE version)
if(NOT version MATCHES "version 14\\.")
  message(STATUS "format_check: ${version} is not clang-format 14; not checked")
  return()
endif()
execute_process(COMMAND ${GIT} ls-files *.cpp *.h WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE files RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(STATUS "format_check: not a git checkout; not checked")
  return()
endif()
string(REPLACE "\n" ";" files "${files}")
list(FILTER files EXCLUDE REGEX "^$")
set(unformatted "")
foreach(file IN LISTS files)
  execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${file} WORKING_DIRECTORY ${SOURCE_DIR}
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(NOT result EQUAL 0)
    list(APPEND unformatted ${file})
  endif()
endforeach()
if(unformatted)
  list(JOIN unformatted "\n  " shown)
  message(FATAL_ERROR "format_check: not in the tree's layout (git ls-files '*.cpp' '*.h' | xargs clang-format -i):\n  ${shown}")
endif()
