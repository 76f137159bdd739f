# Windows build: "zu Klarvex.dll" and the 32-bit conformance host that checks it
# at the binary boundary under Wine.
add_library(klarvex_dll SHARED boundary/exports.cpp boundary/klarvex.def)
target_link_libraries(klarvex_dll PRIVATE klarvex_machine)
target_compile_options(klarvex_dll PRIVATE ${KLARVEX_MACHINE_FLAGS})
set_target_properties(klarvex_dll PROPERTIES OUTPUT_NAME "zu Klarvex" PREFIX "" SUFFIX ".dll")
target_link_options(klarvex_dll PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--kill-at)

if(KLARVEX_BUILD_TESTS)
  add_subdirectory(tests/win32)
endif()
if(KLARVEX_BUILD_BENCH)
  add_subdirectory(bench/win32)
endif()
