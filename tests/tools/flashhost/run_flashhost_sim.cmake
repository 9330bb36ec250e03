# Runs the built flashhost on a simulated flash that starts from an image of
# three 64 KiB blocks (each a different text, the rest of the flash erased),
# and checks its exit code, its output and the flash it leaves
# (--sim-dump): the blocks listed in ERASED must read all 0xFF, every other
# block as it started.
# cmake -DPROGRAM=flashhost -DARGS="a;b" -DEXIT=0 -DWORK=dir [-DOUT_REGEX=...]
#       [-DERR_REGEX=...] [-DERASED="1;2" | -DERASED=all] -P run_flashhost_sim.cmake
cmake_policy(SET CMP0057 NEW)  # IN_LIST
set(block_bytes 65536)
set(flash_blocks 128)
file(MAKE_DIRECTORY ${WORK})
set(image ${WORK}/image.bin)
set(dump ${WORK}/dump.bin)
file(REMOVE ${dump})
set(text "")
foreach(block 0 1 2)
  string(REPEAT "block ${block} of the image, 32 bytes.\n" 2048 piece)
  string(APPEND text "${piece}")
endforeach()
file(WRITE ${image} "${text}")

execute_process(COMMAND ${PROGRAM} --sim-image ${image} --sim-dump ${dump} ${ARGS}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)

set(failed "")
if(NOT code STREQUAL "${EXIT}")
  string(APPEND failed "exit code ${code}, expected ${EXIT}\n")
endif()
foreach(stream out err)
  string(TOUPPER ${stream} name)
  if(${name}_REGEX)
    if(NOT "${${stream}}" MATCHES "${${name}_REGEX}")
      string(APPEND failed "standard ${stream}put does not match ${${name}_REGEX}:\n${${stream}}\n")
    endif()
  elseif(NOT "${${stream}}" STREQUAL "")
    string(APPEND failed "standard ${stream}put is not empty:\n${${stream}}\n")
  endif()
endforeach()

if(NOT EXISTS ${dump})
  string(APPEND failed "no flash dump written\n")
else()
  string(REPEAT "ff" ${block_bytes} erased_hex)
  math(EXPR last "${flash_blocks} - 1")
  foreach(block RANGE ${last})
    math(EXPR offset "${block} * ${block_bytes}")
    file(READ ${dump} seen OFFSET ${offset} LIMIT ${block_bytes} HEX)
    if(ERASED STREQUAL "all" OR "${block}" IN_LIST ERASED OR block GREATER 2)
      set(expected "${erased_hex}")
    else()
      file(READ ${image} expected OFFSET ${offset} LIMIT ${block_bytes} HEX)
    endif()
    if(NOT seen STREQUAL expected)
      string(APPEND failed "block ${block} of the flash is not as expected\n")
    endif()
  endforeach()
endif()
if(failed)
  message(FATAL_ERROR "flashhost ${ARGS}:\n${failed}")
endif()
