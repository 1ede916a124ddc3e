# Runs one command-file case through a program and compares what it printed
# with the expected text checked in beside the case.
#   PROGRAM   the program to run (may be preceded by an emulator in EMULATOR)
#   DATA      the folder that holds the case files
#   CASE      the case name: DATA/CASE.orq is run as the first argument
#   WORK      a scratch folder; DATA is copied into it and the program runs there
# Beside CASE.orq: CASE.out (expected standard output), optional CASE.err
# (expected standard error), CASE.args (the arguments instead of CASE.orq;
# @TESTDATA@ there stands for the folder of all case folders),
# CASE.rc (expected exit status, default 0),
# CASE.in (standard input, default empty) and CASE.expect.NAME (the expected
# contents of the file NAME that the run writes).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${DATA}/" DESTINATION "${WORK}")

set(input "${WORK}/${CASE}.in")
if(NOT EXISTS "${input}")
  set(input "${WORK}/empty.stdin")
  file(WRITE "${input}" "")
endif()

# CASE.args, when present, holds the program's arguments instead of CASE.orq.
set(args "${CASE}.orq")
if(EXISTS "${DATA}/${CASE}.args")
  file(STRINGS "${DATA}/${CASE}.args" args LIMIT_COUNT 1)
  # @TESTDATA@ names the folder that holds every case folder.
  get_filename_component(testdata "${DATA}/.." ABSOLUTE)
  string(REPLACE "@TESTDATA@" "${testdata}" args "${args}")
  separate_arguments(args UNIX_COMMAND "${args}")
endif()

# The non-bonded loops' vector paths may differ in the last bits, and a long
# minimisation carries such a difference into every later digit: the cases
# run on the baseline path, which every processor has and which gives the
# same bits everywhere.
set(ENV{ORVA_SIMD} sse2)
execute_process(
  COMMAND ${EMULATOR} "${PROGRAM}" ${args}
  WORKING_DIRECTORY "${WORK}"
  INPUT_FILE "${input}"
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE rc
  TIMEOUT 120)

set(failed FALSE)
macro(compare what actual expected_file)
  file(READ "${expected_file}" expected)
  string(REPLACE "\r\n" "\n" actual_n "${actual}")
  if(NOT actual_n STREQUAL expected)
    file(WRITE "${WORK}/${CASE}.actual.${what}" "${actual_n}")
    message(SEND_ERROR "${CASE}: ${what} differs from ${expected_file}\n--- got (saved in ${WORK}/${CASE}.actual.${what}) ---\n${actual_n}\n--- expected ---\n${expected}")
    set(failed TRUE)
  endif()
endmacro()

compare(stdout "${out}" "${DATA}/${CASE}.out")
if(EXISTS "${DATA}/${CASE}.err")
  compare(stderr "${err}" "${DATA}/${CASE}.err")
endif()
set(want_rc 0)
if(EXISTS "${DATA}/${CASE}.rc")
  file(STRINGS "${DATA}/${CASE}.rc" want_rc LIMIT_COUNT 1)
endif()
if(NOT rc STREQUAL want_rc)
  message(SEND_ERROR "${CASE}: exit status ${rc}, expected ${want_rc}\nstderr:\n${err}")
endif()

file(GLOB expects RELATIVE "${DATA}" "${DATA}/${CASE}.expect.*")
foreach(e IN LISTS expects)
  string(REPLACE "${CASE}.expect." "" written "${e}")
  if(NOT EXISTS "${WORK}/${written}")
    message(SEND_ERROR "${CASE}: the run wrote no file ${written}")
  else()
    file(READ "${WORK}/${written}" got)
    compare("file.${written}" "${got}" "${DATA}/${e}")
  endif()
endforeach()
