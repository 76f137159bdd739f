# Plays the scenarios on "zu Klarvex.dll" under Wine and on the native machine,
# then compares the two record streams byte for byte.
#   cmake -DWINE=<wine> -DPREFIX=<dir> -DDIR=<win32 build> -DRUNNER=<native runner>
#         -DSCENARIOS=<scenarios.txt> -DWORK=<dir> -P run_scenarios.cmake
file(MAKE_DIRECTORY ${WORK})
file(REMOVE ${WORK}/win32.records ${WORK}/native.records)
message("--- 32-bit module under Wine")
set(FILE_ARGS "${SCENARIOS};${WORK}/win32.records")
set(PROGRAM klarvex_scenario_player.exe)
include(${CMAKE_CURRENT_LIST_DIR}/run_wine.cmake)
message("--- native machine, compared with the module's records")
execute_process(COMMAND ${RUNNER} ${SCENARIOS} ${WORK}/native.records --compare ${WORK}/win32.records
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the native and the 32-bit records differ (or a run failed)")
endif()
