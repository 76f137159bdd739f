# The 32-bit Windows side, run from the native build: checks of the module file,
# the conformance host and the bit-identical scenario runs under Wine. Needs the
# Windows build (KLARVEX_WIN32_DIR) with "zu Klarvex.dll" and its test programs.

# Plays the shared scenarios on the native machine and compares with another
# target's records.
add_executable(klarvex_scenario_runner
  ${PROJECT_SOURCE_DIR}/tests/scenarios/native_runner.cpp
  ${PROJECT_SOURCE_DIR}/tests/scenarios/scenario.cpp
  ${PROJECT_SOURCE_DIR}/boundary/exports.cpp)
target_include_directories(klarvex_scenario_runner PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(klarvex_scenario_runner PRIVATE klarvex_host)

if(KLARVEX_WIN32_DIR)
  find_program(KLARVEX_WINE wine REQUIRED)
  find_program(KLARVEX_MINGW_OBJDUMP i686-w64-mingw32-objdump REQUIRED)
  find_program(KLARVEX_MINGW_NM i686-w64-mingw32-nm REQUIRED)
  set(klarvex_wineprefix ${CMAKE_BINARY_DIR}/wineprefix)

  add_test(NAME win32_module_file
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/win32/check_dll.sh ${KLARVEX_MINGW_OBJDUMP} ${KLARVEX_MINGW_NM}
                   ${KLARVEX_WIN32_DIR})

  # The module as it is shipped, stripped, its symbols in the debug file beside it.
  add_test(NAME win32_stripped_module_file
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/win32/check_dll.sh ${KLARVEX_MINGW_OBJDUMP} ${KLARVEX_MINGW_NM}
                   ${KLARVEX_WIN32_DIR} "${KLARVEX_WIN32_DIR}/stripped/zu Klarvex.dll"
                   "${KLARVEX_WIN32_DIR}/stripped/zu Klarvex.dll.debug")

  add_test(NAME win32_version_resource
           COMMAND ${CMAKE_COMMAND} -DWINE=${KLARVEX_WINE} -DPREFIX=${klarvex_wineprefix} -DDIR=${KLARVEX_WIN32_DIR}
                   -DPROGRAM=klarvex_version_info.exe "-DFILE_ARGS=${KLARVEX_WIN32_DIR}/stripped/zu Klarvex.dll"
                   -DARGS=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/tests/win32/run_wine.cmake)

  add_test(NAME win32_conformance
           COMMAND ${CMAKE_COMMAND} -DWINE=${KLARVEX_WINE} -DPREFIX=${klarvex_wineprefix} -DDIR=${KLARVEX_WIN32_DIR}
                   -DPROGRAM=klarvex_conformance.exe -DFILE_ARGS=${KLARVEX_WIN32_DIR}/klarvex_symbols.txt
                   -P ${PROJECT_SOURCE_DIR}/tests/win32/run_wine.cmake)

  add_test(NAME win32_scenarios_bit_identical
           COMMAND ${CMAKE_COMMAND} -DWINE=${KLARVEX_WINE} -DPREFIX=${klarvex_wineprefix} -DDIR=${KLARVEX_WIN32_DIR}
                   -DRUNNER=$<TARGET_FILE:klarvex_scenario_runner>
                   -DSCENARIOS=${PROJECT_SOURCE_DIR}/tests/scenarios/scenarios.txt
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/win32_scenarios
                   -P ${PROJECT_SOURCE_DIR}/tests/win32/run_scenarios.cmake)

  set_tests_properties(win32_module_file win32_stripped_module_file PROPERTIES LABELS "wine" TIMEOUT 60)
  # One Wine prefix, set up by whichever test starts first: run them one at a time.
  set_tests_properties(win32_conformance win32_scenarios_bit_identical win32_version_resource PROPERTIES
    LABELS "wine" TIMEOUT 600 RESOURCE_LOCK klarvex_wineprefix)
endif()
