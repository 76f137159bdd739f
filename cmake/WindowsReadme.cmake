# Writes the Windows module's readme from cmake/windows-readme.txt.in: the
# version, and the parameters and presets as klarvex-docs lists them, with Windows line
# ends, so that every text editor there shows it.
#   cmake -DDOCS=<klarvex-docs> -DTEMPLATE=<file> -DVERSION=<version> -DOUT=<file> -P WindowsReadme.cmake
execute_process(COMMAND ${DOCS} parameter-list OUTPUT_VARIABLE PARAMETER_LIST RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR PARAMETER_LIST STREQUAL "")
  message(FATAL_ERROR "${DOCS} parameter-list failed")
endif()
execute_process(COMMAND ${DOCS} preset-tables OUTPUT_VARIABLE PRESET_TABLES RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR PRESET_TABLES STREQUAL "")
  message(FATAL_ERROR "${DOCS} preset-tables failed")
endif()
set(PROJECT_VERSION ${VERSION})
string(LENGTH "Klarvex ${VERSION} for Windows" length)
string(REPEAT "=" ${length} UNDERLINE)
file(READ ${TEMPLATE} text)
string(CONFIGURE "${text}" text @ONLY)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT}.tmp "${text}")
file(RENAME ${OUT}.tmp ${OUT})
