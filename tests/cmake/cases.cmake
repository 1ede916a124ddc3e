# add_orva_cases(PREFIX DATA_DIR PROGRAM_TARGET): one test per DATA_DIR/*.orq.
function(add_orva_cases prefix data program)
  file(GLOB cases RELATIVE "${data}" CONFIGURE_DEPENDS "${data}/*.orq")
  foreach(c IN LISTS cases)
    string(REGEX REPLACE "\\.orq$" "" name "${c}")
    if(NOT EXISTS "${data}/${name}.out")
      continue()  # a file that other cases read, not a case of its own
    endif()
    add_test(NAME "${prefix}.${name}"
      COMMAND ${CMAKE_COMMAND}
        "-DPROGRAM=$<TARGET_FILE:${program}>"
        "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
        "-DDATA=${data}" "-DCASE=${name}"
        "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/cases/${prefix}/${name}"
        -P "${PROJECT_SOURCE_DIR}/tests/cmake/run_case.cmake")
  endforeach()
endfunction()
