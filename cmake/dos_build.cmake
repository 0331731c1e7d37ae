# The DOS programs for the PC1512 itself: the shared programs and machine/dos/ built
# by bcc (Debian's bcc, bin86 and elks-libc) for the 8086's small model as .COM
# files, and a 360 KB floppy image holding them with the test card. Built by default
# when bcc is there; `picshow_dos` says whether it is.
find_program(picshow_bcc_compiler bcc)
find_program(picshow_as86 as86)
find_program(picshow_ld86 ld86)
find_program(picshow_nasm nasm)
find_program(picshow_mformat mformat)
find_program(picshow_mcopy mcopy)

if(picshow_bcc_compiler AND picshow_as86 AND picshow_ld86 AND
   EXISTS /usr/lib/bcc/libdos.a)
  set(picshow_dos ON)
else()
  set(picshow_dos OFF)
  message(STATUS "DOS programs: not built (needs bcc, bin86 and elks-libc)")
  return()
endif()

set(dos_dir ${CMAKE_BINARY_DIR}/dos)
file(MAKE_DIRECTORY ${dos_dir}/objects)
file(GLOB dos_headers CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/machine/*.h ${PROJECT_SOURCE_DIR}/machine/dos/*.h
  ${PROJECT_SOURCE_DIR}/display/*.h
  ${PROJECT_SOURCE_DIR}/viewer/*.h ${PROJECT_SOURCE_DIR}/loader/*.h)

# bcc -ansi: prototypes; -Md: a DOS .COM; -0: 8086 instructions only.
function(dos_object source out)
  string(REPLACE "/" "_" name ${source})
  set(object ${dos_dir}/objects/${name}.o)
  add_custom_command(OUTPUT ${object}
    COMMAND ${picshow_bcc_compiler} -ansi -Md -0 -O -I${PROJECT_SOURCE_DIR}
            -c ${PROJECT_SOURCE_DIR}/${source} -o ${object}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${dos_headers}
    VERBATIM)
  set(${out} ${object} PARENT_SCOPE)
endfunction()

# machine/dos/start.c comes first in each program, ahead of the C library's own
# start-up (crt0.o, linked after it by hand: -x keeps bcc from putting it first).
dos_object(machine/dos/start.c dos_start_object)
set(dos_common_sources display/adaptor.c display/program_frame.c machine/dos/pc1512.c
                       machine/dos/streams.c
                       machine/dos/files.c)
set(dos_picshow_sources machine/dos/file_read.c machine/dos/export_file.c machine/dos/groups.c viewer/colour_reduction.c viewer/pixel_group.c
                        viewer/bitmap_input.c viewer/bitmap_header.c viewer/draw.c
                        viewer/rle.c viewer/export.c viewer/picshow.c viewer/main.c)
set(dos_scrshow_sources machine/dos/far_block.c machine/dos/one_block.c loader/scrshow.c
                        loader/main.c)
foreach(list common picshow scrshow)
  set(dos_${list}_objects)
  foreach(source ${dos_${list}_sources})
    dos_object(${source} object)
    list(APPEND dos_${list}_objects ${object})
  endforeach()
endforeach()

# Each program with its linker map (PROGRAM.MAP), which gives the sizes of its code
# and data and where the code ends for the instruction check (cmake/dos_link.sh).
function(dos_program name)
  add_custom_command(OUTPUT ${dos_dir}/${name}.COM ${dos_dir}/${name}.MAP
    COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/dos_link.sh ${picshow_bcc_compiler}
            ${dos_dir}/${name}.COM ${dos_dir}/${name}.MAP ${dos_start_object} /usr/lib/bcc/crt0.o
            ${ARGN}
    DEPENDS ${dos_start_object} ${ARGN} ${PROJECT_SOURCE_DIR}/cmake/dos_link.sh
    VERBATIM)
endfunction()
dos_program(PICSHOW ${dos_common_objects} ${dos_picshow_objects})
dos_program(SCRSHOW ${dos_common_objects} ${dos_scrshow_objects})
set(dos_outputs ${dos_dir}/PICSHOW.COM ${dos_dir}/SCRSHOW.COM)

# The test card's plane image file, made by the host's picshow, and READ.ME in DOS
# text for the floppy.
add_custom_command(OUTPUT ${dos_dir}/TESTCARD.4PL
  COMMAND sh -c "PC1512_DISPLAY=none PC1512_MACHINE=pc1512 \"$0\" \"$1\" \"$2\" </dev/null >/dev/null"
          $<TARGET_FILE:picshow> ${PROJECT_SOURCE_DIR}/samples/testcard.bmp ${dos_dir}/TESTCARD.4PL
  DEPENDS picshow ${PROJECT_SOURCE_DIR}/samples/testcard.bmp
  VERBATIM)
add_custom_command(OUTPUT ${dos_dir}/READ.ME
  COMMAND sh -c "sed 's/$/\\r/' \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/machine/dos/READ.ME
          ${dos_dir}/READ.ME
  DEPENDS ${PROJECT_SOURCE_DIR}/machine/dos/READ.ME
  VERBATIM)
list(APPEND dos_outputs ${dos_dir}/TESTCARD.4PL ${dos_dir}/READ.ME)

# A 360 KB 5.25-inch double-density floppy (FAT12, 40 tracks, 9 sectors, 2 sides).
if(picshow_mformat AND picshow_mcopy)
  add_custom_command(OUTPUT ${dos_dir}/pc1512.img
    COMMAND ${CMAKE_COMMAND} -E rm -f ${dos_dir}/pc1512.img
    COMMAND ${CMAKE_COMMAND} -E env MTOOLS_SKIP_CHECK=1
            ${picshow_mformat} -C -f 360 -v PC1512 -i ${dos_dir}/pc1512.img ::
    # One copy a file, each under its 8.3 name in capitals, so that no long name
    # is made for a DOS that knows none.
    COMMAND ${CMAKE_COMMAND} -E env MTOOLS_SKIP_CHECK=1
            ${picshow_mcopy} -i ${dos_dir}/pc1512.img ${dos_dir}/PICSHOW.COM ::PICSHOW.COM
    COMMAND ${CMAKE_COMMAND} -E env MTOOLS_SKIP_CHECK=1
            ${picshow_mcopy} -i ${dos_dir}/pc1512.img ${dos_dir}/SCRSHOW.COM ::SCRSHOW.COM
    COMMAND ${CMAKE_COMMAND} -E env MTOOLS_SKIP_CHECK=1
            ${picshow_mcopy} -i ${dos_dir}/pc1512.img ${PROJECT_SOURCE_DIR}/samples/testcard.bmp
            ::TESTCARD.BMP
    COMMAND ${CMAKE_COMMAND} -E env MTOOLS_SKIP_CHECK=1
            ${picshow_mcopy} -i ${dos_dir}/pc1512.img ${dos_dir}/TESTCARD.4PL ::TESTCARD.4PL
    COMMAND ${CMAKE_COMMAND} -E env MTOOLS_SKIP_CHECK=1
            ${picshow_mcopy} -i ${dos_dir}/pc1512.img ${dos_dir}/READ.ME ::READ.ME
    DEPENDS ${dos_dir}/PICSHOW.COM ${dos_dir}/SCRSHOW.COM ${dos_dir}/TESTCARD.4PL
            ${dos_dir}/READ.ME ${PROJECT_SOURCE_DIR}/samples/testcard.bmp
    VERBATIM)
  list(APPEND dos_outputs ${dos_dir}/pc1512.img)
else()
  message(STATUS "DOS floppy image: not made (needs mtools)")
endif()

# RUN.COM, the DOS tests' and the benchmark's runner and timer, and RESIDENT.COM, the
# tests' resident program (little memory, a BIOS that ignores a query, critical
# errors, Ctrl-C).
if(picshow_nasm)
  foreach(tool RUN RESIDENT)
    string(TOLOWER ${tool} source)
    add_custom_command(OUTPUT ${dos_dir}/${tool}.COM
      COMMAND ${picshow_nasm} -f bin -o ${dos_dir}/${tool}.COM
              ${PROJECT_SOURCE_DIR}/tests/dos/${source}.asm
      DEPENDS ${PROJECT_SOURCE_DIR}/tests/dos/${source}.asm
      VERBATIM)
    list(APPEND dos_outputs ${dos_dir}/${tool}.COM)
  endforeach()
endif()

add_custom_target(dos_programs ALL DEPENDS ${dos_outputs})

# Installed beside the host programs' data, where picprep --disk finds them.
include(GNUInstallDirs)
set(dos_installed ${dos_dir}/PICSHOW.COM ${dos_dir}/SCRSHOW.COM)
if(picshow_mformat AND picshow_mcopy)
  list(APPEND dos_installed ${dos_dir}/pc1512.img)
endif()
install(FILES ${dos_installed} DESTINATION ${CMAKE_INSTALL_DATADIR}/picshow/dos)
