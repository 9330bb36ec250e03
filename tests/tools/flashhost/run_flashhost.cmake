# Runs the built flashhost once and checks its exit code and what it wrote.
# cmake -DPROGRAM=flashhost -DARGS="a;b" -DEXIT=0 -DBUILD_DIR=... -DSOURCE_DIR=...
#       [-DOUT=expected.out] [-DOUT_REGEX=...] [-DERR=expected.err] [-DERR_REGEX=...]
#       -P run_flashhost.cmake
# OUT and ERR are files the output must equal exactly, once the build and
# source directories in it are written @BUILD@ and @SOURCE@; the regexes
# must match the output as it is. Without OUT or OUT_REGEX the output must
# be empty, and so must the error output without ERR or ERR_REGEX.
execute_process(COMMAND ${PROGRAM} ${ARGS} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)

set(failed "")
if(NOT code STREQUAL "${EXIT}")
  string(APPEND failed "exit code ${code}, expected ${EXIT}\n")
endif()

function(check stream text file regex)
  string(REPLACE "${BUILD_DIR}" "@BUILD@" seen "${text}")
  string(REPLACE "${SOURCE_DIR}" "@SOURCE@" seen "${seen}")
  if(file)
    file(READ ${file} expected)
    if(NOT seen STREQUAL expected)
      set(failed "${failed}${stream} differs from ${file}:\n---- got\n${seen}---- expected\n${expected}----\n" PARENT_SCOPE)
    endif()
  elseif(regex)
    if(NOT text MATCHES "${regex}")
      set(failed "${failed}${stream} does not match ${regex}:\n${text}\n" PARENT_SCOPE)
    endif()
  elseif(NOT text STREQUAL "")
    set(failed "${failed}${stream} is not empty:\n${text}\n" PARENT_SCOPE)
  endif()
endfunction()

check("standard output" "${out}" "${OUT}" "${OUT_REGEX}")
check("standard error" "${err}" "${ERR}" "${ERR_REGEX}")
if(failed)
  message(FATAL_ERROR "flashhost ${ARGS}:\n${failed}")
endif()
