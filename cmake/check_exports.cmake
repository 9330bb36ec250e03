# Requires that the defined dynamic symbols of a loadable module are exactly
# the names of its export list (one a line; blank lines and lines starting
# with '#' are skipped).
# cmake -DNM=nm -DMODULE=module.so -DEXPORTS=module.exports -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}: ${errors}")
endif()

set(defined)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line ${lines})
  # "address type name": the name is the last field.
  if(line MATCHES "([^ \t]+)$")
    list(APPEND defined ${CMAKE_MATCH_1})
  endif()
endforeach()

file(STRINGS ${EXPORTS} entries)
set(expected)
foreach(entry ${entries})
  string(STRIP "${entry}" entry)
  if(entry AND NOT entry MATCHES "^#")
    list(APPEND expected ${entry})
  endif()
endforeach()

set(extra ${defined})
if(expected)
  list(REMOVE_ITEM extra ${expected})
endif()
set(missing ${expected})
if(defined)
  list(REMOVE_ITEM missing ${defined})
endif()
if(extra OR missing)
  list(JOIN extra " " extra_text)
  list(JOIN missing " " missing_text)
  message(FATAL_ERROR "${MODULE} exports other symbols than ${EXPORTS}\n"
                      "  not in the list: ${extra_text}\n  missing: ${missing_text}")
endif()
list(LENGTH defined count)
message(STATUS "${MODULE}: exactly the ${count} symbols of the export list")
