# Requires that a loadable module has exactly one dynamic initialiser, that
# of the translation unit named: everything else it holds is initialised
# as a constant, so that what the initialisers create meets only ready
# state, whatever the order of the module's files.
# cmake -DNM=nm -DMODULE=module.so -DUNIT=module_init.cpp -P check_initialisers.cmake
execute_process(COMMAND ${NM} ${MODULE} OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}: ${errors}")
endif()
string(REGEX MATCHALL "_GLOBAL__sub_I_[^\n]*" initialisers "${listing}")
if(NOT initialisers STREQUAL "_GLOBAL__sub_I_${UNIT}")
  list(JOIN initialisers " " found)
  message(FATAL_ERROR "${MODULE} has the dynamic initialisers [${found}], not only that of ${UNIT}")
endif()
message(STATUS "${MODULE}: one dynamic initialiser, ${UNIT}")
