# KLARVEX_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; the tests then run as usual.
option(KLARVEX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KLARVEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# KLARVEX_FUZZ=ON (with clang, see the "fuzz" preset) builds the libraries
# instrumented for libFuzzer and the sanitizers, and the fuzzer klarvex_fuzz.
option(KLARVEX_FUZZ "Build the fuzzer (clang only)" OFF)
if(KLARVEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KLARVEX_FUZZ needs clang (cmake --preset fuzz)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
