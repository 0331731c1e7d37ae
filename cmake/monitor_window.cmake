# The emulated monitor's window. SDL2 is loaded at run time, so building needs only
# its headers; without them the machine is built headless only.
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

target_sources(pc1512_machine PRIVATE machine/monitor_window.cpp)
if(picshow_window_support)
  target_include_directories(pc1512_machine SYSTEM PRIVATE ${SDL2_INCLUDE_DIR})
  target_compile_definitions(pc1512_machine PRIVATE PICSHOW_WINDOW=1)
  target_link_libraries(pc1512_machine PUBLIC ${CMAKE_DL_LIBS})
else()
  target_compile_definitions(pc1512_machine PRIVATE PICSHOW_WINDOW=0)
endif()
