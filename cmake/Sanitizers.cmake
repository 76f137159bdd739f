# KLARVEX_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; the tests then run as usual.
option(KLARVEX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KLARVEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
