# Native build: the machine as a loadable module, our embedded host, the tools
# built on it, the tests and the benchmarks.

# The key input, the native module's extension of the host contract.
target_sources(klarvex_machine PRIVATE boundary/key_input.cpp)

# The block's processing in four lanes too, for processors with AVX2, chosen
# at run time (numeric/lane_width.h); never with FMA. The Windows module stays
# with SSE2 pairs.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND NOT KLARVEX_SCALAR_LANES)
  target_sources(klarvex_machine PRIVATE core/process_block_avx2.cpp)
  set_source_files_properties(core/process_block_avx2.cpp PROPERTIES COMPILE_OPTIONS -mavx2)
  target_compile_definitions(klarvex_machine PUBLIC KLARVEX_WIDE_LANES=1)
  set(KLARVEX_WIDE_LANES_BUILT ON)
endif()

# The module: a shared object exporting GetInfo, CreateMachine and GetKeyInput.
add_library(klarvex_module SHARED boundary/exports.cpp)
target_link_libraries(klarvex_module PRIVATE klarvex_machine)
target_compile_options(klarvex_module PRIVATE ${KLARVEX_MACHINE_FLAGS})
set_target_properties(klarvex_module PROPERTIES
  OUTPUT_NAME klarvex PREFIX "lib"
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_options(klarvex_module PRIVATE -Wl,--exclude-libs,ALL -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/boundary/exports.map)

add_subdirectory(host)
add_subdirectory(effect)
add_subdirectory(frontend)
add_subdirectory(meters)
if(KLARVEX_BUILD_RENDER OR KLARVEX_BUILD_LV2)
  add_subdirectory(picture)
endif()

if(KLARVEX_BUILD_RENDER)
  add_subdirectory(render)
endif()
if(KLARVEX_BUILD_LV2)
  add_subdirectory(lv2)
endif()
# The package renders files with the renderer's library; a sanitized module
# cannot load into Debian's Python, which is not.
if(KLARVEX_BUILD_PYTHON AND (KLARVEX_SANITIZE OR KLARVEX_FUZZ OR NOT KLARVEX_BUILD_RENDER))
  message(STATUS "The Python package is built with the renderer, and not with the sanitizers")
elseif(KLARVEX_BUILD_PYTHON)
  add_subdirectory(python)
endif()
if(KLARVEX_BUILD_TESTS)
  add_subdirectory(tests)
endif()
if(KLARVEX_BUILD_BENCH)
  add_subdirectory(bench)
endif()
if(KLARVEX_FUZZ)
  add_subdirectory(tests/robustness)
endif()
