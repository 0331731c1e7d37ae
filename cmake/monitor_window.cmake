# Whether the emulated monitor can have a window: SDL2 is loaded at run time, so
# building needs only its headers; without them the machine is built headless only.
# Sets picshow_window_support and SDL2_INCLUDE_DIR.
option(PICSHOW_WINDOW "Show the emulated monitor in a window (SDL2, loaded at run time)" ON)

set(picshow_window_support OFF)
if(PICSHOW_WINDOW)
  find_path(SDL2_INCLUDE_DIR SDL.h PATH_SUFFIXES SDL2)
  if(SDL2_INCLUDE_DIR)
    set(picshow_window_support ON)
  else()
    message(STATUS "SDL2 headers not found (Debian: libsdl2-dev): building headless only, without the monitor window")
  endif()
endif()
