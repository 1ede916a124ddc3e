# Runs tovelk once with typed answers and compares what it wrote.
# PROG, EMULATOR, DATA, ANSWERS, OUT, EXPECTED, STATUS and ARGS as set by tovelk_case.
# tovelk runs in a scratch copy of the data (OUT.dir), where the answers name
# the output file by a short relative name (@OUT@ is "out"): a typed answer
# holds 80 characters, fewer than the path of a build folder may take.
set(work ${OUT}.dir)
file(REMOVE_RECURSE ${work})
file(COPY ${DATA}/ DESTINATION ${work})
set(result ${OUT})
set(OUT out)
configure_file(${ANSWERS} ${result}.answers @ONLY)
execute_process(COMMAND ${EMULATOR} ${PROG} ${ARGS}
  WORKING_DIRECTORY ${work}
  INPUT_FILE ${result}.answers
  OUTPUT_FILE ${result}.out
  ERROR_FILE ${result}.err
  RESULT_VARIABLE status)
if(NOT status EQUAL STATUS)
  message(FATAL_ERROR "tovelk ended with status ${status}, expected ${STATUS}")
endif()

set(failed "")
foreach(kind orq out err)
  set(got ${result}.${kind})
  if(kind STREQUAL "orq")
    set(got ${work}/out.orq)
  endif()
  if(EXISTS ${EXPECTED}.${kind})
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${got} ${EXPECTED}.${kind}
      RESULT_VARIABLE differ)
    if(differ)
      list(APPEND failed ${kind})
      execute_process(COMMAND diff -u ${EXPECTED}.${kind} ${got})
    endif()
  elseif(kind STREQUAL "orq" AND EXISTS ${got})
    list(APPEND failed "orq (no output file expected)")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "tovelk output differs: ${failed}")
endif()
