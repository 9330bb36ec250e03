# The link model.
#
# A layer is one static archive named after its directory (PIC, hidden
# visibility). Layers hand each other only their include paths and ordinary
# link dependencies, so that layers may depend on each other in a cycle and
# programs outside the build can link the archives as they are.
#
# A final artefact (a loadable module, a program, a test program) names the
# layers it needs once; flash_link links those and every layer they depend on
# whole, each archive exactly once, so that every compiled-in switch record
# and the replaced global allocation operators are present in it.

set(FLASH_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# One static library per source directory: every .cpp in the directory but
# those named under EXCLUDE (a program's entry point, or the sources of the
# directory's other layers), plus the GENERATED sources (outputs of custom
# commands in the same directory), headers reached by module name. A
# directory split into several layers names each one's SOURCES instead.
function(flash_layer name)
  cmake_parse_arguments(L "" "" "DEPS;GENERATED;EXCLUDE;SOURCES" ${ARGN})
  if(L_SOURCES)
    list(TRANSFORM L_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  foreach(excluded ${L_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  list(APPEND sources ${L_GENERATED})
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  else()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY FLASH_LAYERS ${name})
  set_property(GLOBAL PROPERTY FLASH_LAYER_DEPS_${name} ${L_DEPS})
  set_property(GLOBAL PROPERTY FLASH_LAYER_DIR_${name} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL PROPERTY FLASH_LAYER_SOURCES_${name} ${sources})
  list(TRANSFORM L_EXCLUDE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE excluded)
  set_property(GLOBAL PROPERTY FLASH_LAYER_EXCLUDED_${name} ${excluded})
endfunction()

# Refuses a dependency cycle between layers, naming it: a layer may use
# only the layers it lists and, through them, those below. Called once all
# layers are defined.
function(flash_check_layers)
  get_property(known GLOBAL PROPERTY FLASH_LAYERS)
  foreach(layer ${known})
    get_property(deps GLOBAL PROPERTY FLASH_LAYER_DEPS_${layer})
    foreach(dep ${deps})
      if(NOT dep IN_LIST known)
        message(FATAL_ERROR "layer ${layer} depends on ${dep}, which is no layer")
      endif()
    endforeach()
  endforeach()
  foreach(start ${known})
    flash_find_cycle(${start} "${start}")
  endforeach()
endfunction()

# Depth-first from the last layer of the path; a dependency already on the
# path closes a cycle.
function(flash_find_cycle layer path)
  get_property(deps GLOBAL PROPERTY FLASH_LAYER_DEPS_${layer})
  foreach(dep ${deps})
    if(dep IN_LIST path)
      list(APPEND path ${dep})
      list(JOIN path " -> " cycle)
      message(FATAL_ERROR "the layers depend on each other in a cycle: ${cycle}")
    endif()
    set(longer ${path})
    list(APPEND longer ${dep})
    flash_find_cycle(${dep} "${longer}")
  endforeach()
endfunction()

# Writes the layers for the layering test: per layer its directory, the
# layers it may use (itself and every layer below it), its sources and the
# sources of its directory that belong to a program of it.
function(flash_write_layer_map file)
  get_property(known GLOBAL PROPERTY FLASH_LAYERS)
  set(text "")
  foreach(layer ${known})
    flash_layer_closure(usable ${layer})
    get_property(dir GLOBAL PROPERTY FLASH_LAYER_DIR_${layer})
    get_property(sources GLOBAL PROPERTY FLASH_LAYER_SOURCES_${layer})
    get_property(excluded GLOBAL PROPERTY FLASH_LAYER_EXCLUDED_${layer})
    list(JOIN usable " " usable_text)
    list(JOIN sources " " sources_text)
    list(JOIN excluded " " excluded_text)
    string(APPEND text "layer ${layer}\ndir ${dir}\nuses ${usable_text}\nsources ${sources_text}\n"
                       "programs ${excluded_text}\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()

# The layers named and every layer they depend on, each once, into `out`.
function(flash_layer_closure out)
  get_property(known GLOBAL PROPERTY FLASH_LAYERS)
  set(done)
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo layer)
    if(layer IN_LIST done)
      continue()
    endif()
    if(NOT layer IN_LIST known)
      message(FATAL_ERROR "flash_link: '${layer}' is not a layer (or is defined after its user)")
    endif()
    list(APPEND done ${layer})
    get_property(deps GLOBAL PROPERTY FLASH_LAYER_DEPS_${layer})
    list(APPEND todo ${deps})
  endwhile()
  set(${out} ${done} PARENT_SCOPE)
endfunction()

# Links the layers named, and the layers they depend on, whole into a final
# artefact. The ordinary dependencies that the layers carry follow on the
# link line; their archives are loaded already, so they add nothing.
function(flash_link target)
  flash_layer_closure(layers ${ARGN})
  target_link_libraries(${target} PRIVATE ${layers})
  set(whole)
  foreach(layer ${layers})
    get_target_property(type ${layer} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      string(APPEND whole " \"$<TARGET_FILE:${layer}>\"")
    endif()
  endforeach()
  if(whole)
    target_link_options(${target} PRIVATE "SHELL:-Wl,--whole-archive${whole} -Wl,--no-whole-archive")
  endif()
endfunction()

# A loadable module: the sources, the layers whole, hidden visibility and a
# version script that names exactly the exports. EXPORTS is the export list,
# one symbol a line; the test "ModuleExports.<name>" requires that the
# module's defined dynamic symbols are exactly those.
function(flash_module name)
  cmake_parse_arguments(M "" "VERSION_SCRIPT;EXPORTS;OUTPUT_NAME" "SOURCES;LAYERS" ${ARGN})
  foreach(required SOURCES VERSION_SCRIPT EXPORTS)
    if(NOT M_${required})
      message(FATAL_ERROR "flash_module(${name}): ${required} is missing")
    endif()
  endforeach()
  get_filename_component(script ${M_VERSION_SCRIPT} ABSOLUTE)
  get_filename_component(exports ${M_EXPORTS} ABSOLUTE)
  add_library(${name} MODULE ${M_SOURCES})
  if(M_LAYERS)
    flash_link(${name} ${M_LAYERS})
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden LINK_DEPENDS ${script})
  if(M_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${M_OUTPUT_NAME})
  endif()
  target_link_options(${name} PRIVATE "LINKER:--version-script=${script}")
  add_test(NAME ModuleExports.${name}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE=$<TARGET_FILE:${name}> -DEXPORTS=${exports}
            -P ${FLASH_CMAKE_DIR}/check_exports.cmake)
endfunction()

# The test `test` requires that no symbol of the target's file (`nm -C`)
# matches the regular expression: code that must stay out of an artefact.
function(flash_symbols_absent test target pattern)
  add_test(NAME ${test}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DFILE=$<TARGET_FILE:${target}> -DPATTERN=${pattern}
            -P ${FLASH_CMAKE_DIR}/check_absent.cmake)
endfunction()

# One GoogleTest program per test directory: every .cpp in it, the layers
# named linked whole (with the layers they depend on), the LIBS ordinarily.
# Test names carry no parameter values, so that they are the same on every
# run; parameterised tests name their cases with a name generator.
function(flash_test_program name)
  cmake_parse_arguments(T "" "" "LAYERS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  flash_link(${name} ${T_LAYERS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES ENVIRONMENT "FLASH_TEST_BIN_DIR=${CMAKE_CURRENT_BINARY_DIR}")
endfunction()
