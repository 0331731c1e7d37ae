# Builds the programs the way Debian hardens its own: fortified libc calls that check
# buffer sizes, a stack protector, and relocations made read-only and bound at start.
# Instrumented builds go without: the sanitizers and libFuzzer bring their own checks,
# and fortified calls would slip past their interceptors. Fortifying needs the
# optimizer, so a Debug build goes without it too.
if(NOT picshow_instrumented)
  add_compile_options(-fstack-protector-strong
                      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
