# The C++ runtime (libstdc++ and libgcc) linked into the programs rather than loaded:
# mapping and relocating libstdc++ at every start costs a run more than drawing a
# whole picture, and the programs use little of it. The C library stays shared.
# The runtime's functions sit in sections of their own, and the link keeps only
# those the programs reach: a quarter less code in the file, and fewer relocations
# and symbols to bind at every start. The programs throw nothing, and the runtime's
# few calls that would throw are their own (runtime_without_exceptions.cpp), so no
# exception code is linked: no emergency pool allocated at start, no unwinder.
# Instrumented builds keep the shared runtime the sanitizers and libFuzzer expect.
function(picshow_static_runtime target)
  if(NOT picshow_instrumented)
    target_sources(${target} PRIVATE
                   ${PROJECT_SOURCE_DIR}/machine/emulated/runtime_without_exceptions.cpp)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc LINKER:--gc-sections)
  endif()
endfunction()
