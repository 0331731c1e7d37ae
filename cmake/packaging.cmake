# Installing picshow and scrshow like native tools: the programs and their manual
# pages under the chosen prefix (cmake --install), and a Debian package (cpack -G DEB).
include(GNUInstallDirs)

# Manual pages go in compressed, as Debian keeps them; -n leaves out the time stamp
# so that the same page always gives the same file.
set(picshow_man_pages picshow.1 scrshow.1)
set(picshow_compressed_pages)
foreach(page IN LISTS picshow_man_pages)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/man/${page} > ${compressed}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/man/${page}
    VERBATIM)
  list(APPEND picshow_compressed_pages ${compressed})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${picshow_compressed_pages})
install(FILES ${picshow_compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME picshow)
set(CPACK_PACKAGE_VENDOR "picshow developers")
set(CPACK_PACKAGE_CONTACT "picshow developers <picshow@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "picshow shows BMP files of 1, 4 or 8 bits per pixel in the Amstrad PC1512's
640 x 200, 16-colour planar graphics mode, on an emulated PC1512, and saves the
screen as a plane image file; scrshow shows such a file again. On a desktop the
emulated monitor is a window; without one the programs run headless.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The libraries the programs link (libc, libstdc++, libpng) come from dpkg-shlibdeps.
# SDL2 is opened at run time only for the window, so it is recommended rather than
# required: without it the programs run headless, as on a machine with no desktop.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsdl2-2.0-0")
include(CPack)
