# Layers are always linked whole, so that every compiled-in switch record and
# the replaced global allocation operators are present wherever a layer is.
function(flash_link target scope)
  foreach(lib ${ARGN})
    target_link_libraries(${target} ${scope} "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
endfunction()

# One static library per source directory: every .cpp in the directory,
# position independent, hidden visibility, headers reached by module name.
function(flash_layer name)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  flash_link(${name} PUBLIC ${L_DEPS})
endfunction()

# One GoogleTest program per test directory: every .cpp in it.
function(flash_test_program name)
  cmake_parse_arguments(T "" "" "LAYERS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  flash_link(${name} PRIVATE ${T_LAYERS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "FLASH_TEST_BIN_DIR=${CMAKE_CURRENT_BINARY_DIR}")
endfunction()
