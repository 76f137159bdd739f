# Runs one 32-bit Windows program under Wine, in a private prefix, from the
# directory that holds it and the module. Arguments named in FILE_ARGS are
# host paths and are handed over as Wine paths on drive Z:; those in ARGS
# follow them as they are.
#   cmake -DWINE=<wine> -DPREFIX=<dir> -DDIR=<win32 build> -DPROGRAM=<exe>
#         [-DFILE_ARGS=a;b] [-DARGS=c;d] -P run_wine.cmake
set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEDEBUG} "-all")
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
set(args "")
foreach(path IN LISTS FILE_ARGS)
  list(APPEND args "Z:${path}")
endforeach()
list(APPEND args ${ARGS})
execute_process(COMMAND ${WINE} ${DIR}/${PROGRAM} ${args} WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} under Wine exited with ${rc}")
endif()
