# add_orva_cases(PREFIX DATA_DIR PROGRAM_TARGET): one test per DATA_DIR/*.orq.

# Cases whose expected digits come from the GNU C library's float acos and
# atan2 on x86: on other processors these give other last bits, so there the
# cases are listed as disabled (and shown so by ctest) instead of run.
set(ORVA_X86_MATH_CASES examples.molecule terms.angles readback.prep_molecule)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  set(ORVA_X86 TRUE)
else()
  set(ORVA_X86 FALSE)
endif()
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
    if("${prefix}.${name}" IN_LIST ORVA_X86_MATH_CASES AND NOT ORVA_X86)
      set_tests_properties("${prefix}.${name}" PROPERTIES DISABLED TRUE)
    endif()
  endforeach()
endfunction()
