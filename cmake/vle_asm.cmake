# VLE sources assembled for the tests with the PowerPC cross binutils.
# flash_vle_assemble(target out_dir sources...) makes, for each source NAME.s,
# out_dir/NAME.bin (the bytes of its text section), NAME.dis (the GNU
# disassembler's text of them) and NAME.sym (its symbols), which the tests
# read through AsmImage (tests/support/asm_image.h), and a custom target
# that builds them all.
find_program(PPC_AS powerpc-linux-gnu-as REQUIRED)
find_program(PPC_OBJCOPY powerpc-linux-gnu-objcopy REQUIRED)
find_program(PPC_OBJDUMP powerpc-linux-gnu-objdump REQUIRED)
find_program(PPC_NM powerpc-linux-gnu-nm REQUIRED)

function(flash_vle_assemble target out_dir)
  set(outputs)
  foreach(src ${ARGN})
    get_filename_component(name ${src} NAME_WE)
    set(o ${out_dir}/${name}.o)
    add_custom_command(
      OUTPUT ${out_dir}/${name}.bin ${out_dir}/${name}.dis ${out_dir}/${name}.sym
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${PPC_AS} -mvle -mregnames -o ${o} ${src}
      COMMAND ${PPC_OBJCOPY} -O binary -j .text ${o} ${out_dir}/${name}.bin
      COMMAND ${PPC_OBJDUMP} -d -M vle ${o} > ${out_dir}/${name}.dis
      COMMAND ${PPC_NM} ${o} > ${out_dir}/${name}.sym
      DEPENDS ${src}
      VERBATIM)
    list(APPEND outputs ${out_dir}/${name}.bin)
  endforeach()
  add_custom_target(${target} DEPENDS ${outputs})
endfunction()
