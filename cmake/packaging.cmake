# Installing picshow and scrshow like native tools: the programs, their manual pages,
# their desktop entries and the plane image file's MIME type under the chosen prefix
# (cmake --install), and a Debian package of the same files (cpack -G DEB).
include(GNUInstallDirs)

set(PICSHOW_MAINTAINER "the picshow developers <picshow@example.org>"
    CACHE STRING "Name and mail address of whoever builds the Debian package: its \
Maintainer field and the signature of its changelog")
if(NOT PICSHOW_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "PICSHOW_MAINTAINER must read \"Name <address>\", not \"${PICSHOW_MAINTAINER}\"")
endif()

# The files Debian wants in every package's documentation directory, made when the
# build is configured so that installing needs nothing built but the two programs.
set(picshow_staged ${CMAKE_CURRENT_BINARY_DIR}/installed)
file(MAKE_DIRECTORY ${picshow_staged})

# The copyright file in Debian's machine-readable form carries the permission notice
# of LICENSE, each line indented and each blank line a lone ".".
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE picshow_license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
string(FIND "${picshow_license}" "Permission is hereby granted" picshow_notice_start)
string(SUBSTRING "${picshow_license}" ${picshow_notice_start} -1 picshow_license)
string(STRIP "${picshow_license}" picshow_license)
string(REPLACE "\n\n" "\n.\n" picshow_license "${picshow_license}")
string(REPLACE "\n" "\n " PICSHOW_LICENSE_TEXT " ${picshow_license}")
configure_file(cmake/deb/copyright.in ${picshow_staged}/copyright @ONLY)
configure_file(cmake/deb/changelog.in ${picshow_staged}/changelog @ONLY)

# Manual pages and the changelog go in compressed, as Debian keeps them; -n leaves out
# the name and time stamp so that the same text always gives the same file. Editing a
# page configures the build again.
function(picshow_gzip source output)
  execute_process(COMMAND gzip -9 -n -c ${source} OUTPUT_FILE ${output} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${source}: ${status}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

set(picshow_man_pages)
set(picshow_pages picshow.1 scrshow.1)
if(picshow_picprep_support)
  list(APPEND picshow_pages picprep.1)
endif()
foreach(page ${picshow_pages})
  picshow_gzip(${CMAKE_CURRENT_SOURCE_DIR}/man/${page} ${picshow_staged}/${page}.gz)
  list(APPEND picshow_man_pages ${picshow_staged}/${page}.gz)
endforeach()
picshow_gzip(${picshow_staged}/changelog ${picshow_staged}/changelog.gz)

install(FILES ${picshow_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${picshow_staged}/copyright ${picshow_staged}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/picshow)

# A file manager opens a plane image file with scrshow and offers picshow for BMP
# files. The entries stay out of the menus: without a file the programs only print
# their syntax, which a launcher shows nobody.
install(FILES data/picshow.desktop data/scrshow.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/picshow-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME picshow.xml)

# The palettes that the recipe for preparing a picture remaps photos to.
install(FILES samples/pc1512.gpl samples/pc1512.png samples/pc1512-monitor.png DESTINATION ${CMAKE_INSTALL_DATADIR}/picshow)

# Desktops read the MIME types from a database built from mime/packages; a Debian
# package has dpkg triggers rebuild it, an install straight into a prefix rebuilds it
# here. A staged install (DESTDIR, or cpack's own directory) leaves it to the target.
install(CODE "set(picshow_datadir \"${CMAKE_INSTALL_DATADIR}\")
set(picshow_cpack_dir \"${CMAKE_CURRENT_BINARY_DIR}/_CPack_Packages\")")
install(CODE [[
  string(FIND "${CMAKE_INSTALL_PREFIX}" "${picshow_cpack_dir}" picshow_in_cpack)
  if("$ENV{DESTDIR}" STREQUAL "" AND NOT picshow_in_cpack EQUAL 0)
    cmake_path(ABSOLUTE_PATH picshow_datadir BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}")
    find_program(picshow_update_mime update-mime-database)
    find_program(picshow_update_desktop update-desktop-database)
    if(picshow_update_mime)
      message(STATUS "Updating: ${picshow_datadir}/mime")
      execute_process(COMMAND ${picshow_update_mime} ${picshow_datadir}/mime)
    endif()
    if(picshow_update_desktop)
      message(STATUS "Updating: ${picshow_datadir}/applications")
      execute_process(COMMAND ${picshow_update_desktop} ${picshow_datadir}/applications)
    endif()
  endif()
]])

set(CPACK_PACKAGE_NAME picshow)
set(CPACK_PACKAGE_VENDOR "the picshow developers")
set(CPACK_PACKAGE_CONTACT "${PICSHOW_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "picshow shows BMP files of 1, 4 or 8 bits per pixel in the Amstrad PC1512's
640 x 200, 16-colour planar graphics mode, on an emulated PC1512, and saves the
screen as a plane image file; scrshow shows such a file again. On a desktop the
emulated monitor is a window; without one the programs run headless.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# Directories as Debian has them, whatever the umask of whoever builds the package.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The one shared library the programs link, libc, comes from dpkg-shlibdeps; the C++
# runtime is linked into them. SDL2, libchafa and libpng are opened at run time only
# for the window, the terminal display and a screenshot, so they are recommended
# rather than required: without them the programs run headless and take no
# screenshot, as on a machine with no desktop.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsdl2-2.0-0, libchafa0, libpng16-16")
include(CPack)
