# Runs tovelk once with typed answers and compares what it wrote.
# PROG, EMULATOR, DATA, ANSWERS, OUT, EXPECTED, STATUS and ARGS as set by tovelk_case.
configure_file(${ANSWERS} ${OUT}.answers @ONLY)
file(REMOVE ${OUT}.orq)
execute_process(COMMAND ${EMULATOR} ${PROG} ${ARGS}
  WORKING_DIRECTORY ${DATA}
  INPUT_FILE ${OUT}.answers
  OUTPUT_FILE ${OUT}.out
  ERROR_FILE ${OUT}.err
  RESULT_VARIABLE status)
if(NOT status EQUAL STATUS)
  message(FATAL_ERROR "tovelk ended with status ${status}, expected ${STATUS}")
endif()

set(failed "")
foreach(kind orq out err)
  if(EXISTS ${EXPECTED}.${kind})
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}.${kind} ${EXPECTED}.${kind}
      RESULT_VARIABLE differ)
    if(differ)
      list(APPEND failed ${kind})
      execute_process(COMMAND diff -u ${EXPECTED}.${kind} ${OUT}.${kind})
    endif()
  elseif(kind STREQUAL "orq" AND EXISTS ${OUT}.orq)
    list(APPEND failed "orq (no output file expected)")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "tovelk output differs: ${failed}")
endif()
