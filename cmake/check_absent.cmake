# Requires that no symbol of a built file matches a regular expression over
# the lines of `nm -C` (its defined and undefined symbols, demangled): code
# that must stay out of an artefact.
# cmake -DNM=nm -DFILE=artefact -DPATTERN=regex -P check_absent.cmake
execute_process(COMMAND ${NM} -C ${FILE} OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${FILE}: ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(found)
foreach(line ${lines})
  if(line MATCHES "${PATTERN}")
    list(APPEND found "${line}")
  endif()
endforeach()
if(found)
  list(LENGTH found count)
  list(SUBLIST found 0 5 shown)
  list(JOIN shown "\n  " shown_text)
  message(FATAL_ERROR "${FILE} holds ${count} symbols matching ${PATTERN}, such as\n  ${shown_text}")
endif()
message(STATUS "${FILE}: no symbol matches ${PATTERN}")
