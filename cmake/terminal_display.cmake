# Whether the emulated monitor can be drawn in the terminal with libchafa: the
# library is loaded at run time, so building needs only its headers (and GLib's,
# which they include); without them only the sixel drawing is built.
# Sets picshow_chafa_support and CHAFA_INCLUDE_DIRS.
option(PICSHOW_CHAFA "Draw the emulated monitor in the terminal with libchafa (loaded at run time)" ON)

set(picshow_chafa_support OFF)
if(PICSHOW_CHAFA)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(CHAFA QUIET chafa)
  endif()
  if(CHAFA_FOUND)
    set(picshow_chafa_support ON)
  else()
    message(STATUS "libchafa headers not found (Debian: libchafa-dev): the terminal display draws sixels only")
  endif()
endif()
