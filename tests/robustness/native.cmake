# The fuzzer of the host contract, built with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer apart from the main build,
# from the same sources and with the same floating-point flags. The ctest test
# "fuzz_machine" (label fuzz) runs it from the committed seed corpus with a
# fixed seed, for a fixed number of inputs within about a minute.

find_program(KLARVEX_FUZZ_CXX NAMES clang++-14 clang++)
if(NOT KLARVEX_FUZZ_CXX)
  message(STATUS "Fuzzer: no clang++, not built")
  return()
endif()
execute_process(COMMAND ${KLARVEX_FUZZ_CXX} -print-resource-dir OUTPUT_VARIABLE klarvex_fuzz_resources
                OUTPUT_STRIP_TRAILING_WHITESPACE)
file(GLOB klarvex_fuzz_runtime "${klarvex_fuzz_resources}/lib/linux/libclang_rt.fuzzer-*.a")
if(NOT klarvex_fuzz_runtime)
  message(STATUS "Fuzzer: ${KLARVEX_FUZZ_CXX} has no libFuzzer runtime, not built")
  return()
endif()

# The machine, its exported functions and the embedded host, by absolute path.
set(klarvex_fuzz_sources ${CMAKE_CURRENT_LIST_DIR}/fuzz_machine.cpp ${PROJECT_SOURCE_DIR}/boundary/exports.cpp)
foreach(target klarvex_machine klarvex_host klarvex_frontend)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(NOT IS_ABSOLUTE ${source})
      set(source ${dir}/${source})
    endif()
    list(APPEND klarvex_fuzz_sources ${source})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES klarvex_fuzz_sources)
file(GLOB_RECURSE klarvex_fuzz_headers CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/boundary/*.h ${PROJECT_SOURCE_DIR}/core/*.h ${PROJECT_SOURCE_DIR}/filters/*.h
     ${PROJECT_SOURCE_DIR}/display/*.h ${PROJECT_SOURCE_DIR}/host/*.h ${PROJECT_SOURCE_DIR}/frontend/*.h)

set(klarvex_fuzzer ${CMAKE_CURRENT_BINARY_DIR}/klarvex_fuzz)
add_custom_command(
  OUTPUT ${klarvex_fuzzer}
  COMMAND ${KLARVEX_FUZZ_CXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
          -fno-omit-frame-pointer ${KLARVEX_EXACT_FLAGS} -I${PROJECT_SOURCE_DIR} ${klarvex_fuzz_sources}
          -ldl -o ${klarvex_fuzzer}
  DEPENDS ${klarvex_fuzz_sources} ${klarvex_fuzz_headers}
  COMMENT "Building the fuzzer with ${KLARVEX_FUZZ_CXX}"
  COMMAND_EXPAND_LISTS VERBATIM)
add_custom_target(klarvex_fuzz ALL DEPENDS ${klarvex_fuzzer})

add_test(NAME fuzz_machine
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/run-fuzz ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${klarvex_fuzzer}
                 ${CMAKE_CURRENT_LIST_DIR}/corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz-corpus)
set_tests_properties(fuzz_machine PROPERTIES LABELS fuzz TIMEOUT 300)
