# The layers of the engine, checked on the sources' include lines. Run as
#   cmake -DSOURCE_DIR=<top of the tree> -P layers_check.cmake
# From the bottom up: the model (core/), the terms (terms/), the methods
# (methods/) and the statement interpreter (interpreter/). A layer includes only
# layers below it and host/; no part of the engine includes a window header
# (frontend/ or <windows.h>). Every include that breaks the rule is listed and
# the check fails.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "layers_check: give -DSOURCE_DIR=<top of the tree>")
endif()

# What each layer must not include, as leading folders of an include path.
set(forbidden_core interpreter terms methods frontend)
set(forbidden_terms interpreter methods frontend)
set(forbidden_methods interpreter frontend)
set(forbidden_interpreter frontend)

# Known breaks, as "file -> include", each with its reason (none today).
set(known_breaks)

set(breaks "")
foreach(layer core terms methods interpreter)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/${layer}/*.cpp ${SOURCE_DIR}/${layer}/*.h)
  list(SORT sources)
  foreach(source IN LISTS sources)
    file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
        continue()
      endif()
      set(bracket "${CMAKE_MATCH_1}")
      set(included "${CMAKE_MATCH_2}")
      # A quoted name without a folder is found beside the including file.
      if(bracket STREQUAL "\"" AND NOT included MATCHES "/")
        get_filename_component(folder ${source} DIRECTORY)
        set(included "${folder}/${included}")
      endif()
      set(bad FALSE)
      string(TOLOWER "${included}" lowered)
      if(lowered MATCHES "(^|/)windows\\.h$")
        set(bad TRUE)
      endif()
      foreach(upper IN LISTS forbidden_${layer})
        if(included MATCHES "^${upper}/")
          set(bad TRUE)
        endif()
      endforeach()
      if(bad AND NOT "${source} -> ${included}" IN_LIST known_breaks)
        list(APPEND breaks "${source} -> ${included}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(breaks)
  list(JOIN breaks "\n  " listed)
  message(FATAL_ERROR "layers_check: includes across the layers:\n  ${listed}")
endif()
message(STATUS "layers_check: every include follows the layers")
