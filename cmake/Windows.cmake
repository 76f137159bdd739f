# Windows build: "zu Klarvex.dll" and the 32-bit conformance host that checks it
# at the binary boundary under Wine.

# The version resource: what Windows shows in the file's properties. It is data
# in a section of its own; it adds no export, no import and no code.
enable_language(RC)
set(klarvex_version_words ${PROJECT_VERSION_MAJOR})
foreach(part MINOR PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    string(APPEND klarvex_version_words ",0")
  else()
    string(APPEND klarvex_version_words ",${PROJECT_VERSION_${part}}")
  endif()
endforeach()
set(KLARVEX_VERSION_WORDS ${klarvex_version_words})
configure_file(cmake/version.rc.in ${PROJECT_BINARY_DIR}/generated/version.rc @ONLY)

add_library(klarvex_dll SHARED boundary/exports.cpp boundary/klarvex.def ${PROJECT_BINARY_DIR}/generated/version.rc)
target_link_libraries(klarvex_dll PRIVATE klarvex_machine)
target_compile_options(klarvex_dll PRIVATE ${KLARVEX_MACHINE_FLAGS})
set_target_properties(klarvex_dll PROPERTIES OUTPUT_NAME "zu Klarvex" PREFIX "" SUFFIX ".dll")
target_link_options(klarvex_dll PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--kill-at)

# Debug information for the machine's own code, which goes into the separate
# debug file below; -g changes no instruction the compiler emits.
target_compile_options(klarvex_machine PRIVATE -g)
target_compile_options(klarvex_dll PRIVATE -g)

# The module as it is shipped, in stripped/: without symbols and debug
# information, which go into "zu Klarvex.dll.debug" beside it; the module's
# debug link names that file, so that a debugger finds it there.
find_program(KLARVEX_WIN32_OBJCOPY NAMES ${CMAKE_OBJCOPY} i686-w64-mingw32-objcopy REQUIRED)
set(stripped ${CMAKE_BINARY_DIR}/stripped)
add_custom_command(
  OUTPUT "${stripped}/zu Klarvex.dll" "${stripped}/zu Klarvex.dll.debug"
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stripped}
  COMMAND ${KLARVEX_WIN32_OBJCOPY} --only-keep-debug $<TARGET_FILE:klarvex_dll> "${stripped}/zu Klarvex.dll.debug"
  COMMAND ${KLARVEX_WIN32_OBJCOPY} --strip-all "--add-gnu-debuglink=${stripped}/zu Klarvex.dll.debug"
          $<TARGET_FILE:klarvex_dll> "${stripped}/zu Klarvex.dll"
  DEPENDS klarvex_dll
  COMMENT "Stripping \"zu Klarvex.dll\" into stripped/, its debug information beside it"
  VERBATIM)
add_custom_target(klarvex_dll_stripped ALL DEPENDS "${stripped}/zu Klarvex.dll")

if(KLARVEX_BUILD_TESTS)
  add_subdirectory(tests/win32)
endif()
if(KLARVEX_BUILD_BENCH)
  add_subdirectory(bench/win32)
endif()
