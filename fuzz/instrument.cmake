# The fuzz build: every library the fuzz targets link gets the fuzzer's coverage
# instrumentation and AddressSanitizer (with LeakSanitizer) and
# UndefinedBehaviorSanitizer, so that any fault an input causes stops the run.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "PICSHOW_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=all)
add_link_options(-fsanitize=address,undefined)
