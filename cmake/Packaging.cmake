# The Debian package klarvex_VERSION_ARCH.deb, made with `cpack -G DEB` in a
# build of the "release" preset (tools/release does it): whatever the install
# rules put under the prefix, placed under /usr, stripped, its dependencies
# computed from the binaries by dpkg-shlibdeps. cmake/DebianFiles.cmake adds
# what only a Debian package carries (the copyright file, the changelog) and
# compresses the manual pages.
include(GNUInstallDirs)

# The documentation, for every install.
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/klarvex)

set(KLARVEX_PACKAGE_MAINTAINER "${KLARVEX_COPYRIGHT_HOLDER} <maintainers@klarvex.invalid>" CACHE STRING
    "The Maintainer field of the Debian package: \"Name <address>\"")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME klarvex)
set(CPACK_PACKAGE_VENDOR "${KLARVEX_COPYRIGHT_HOLDER}")
set(CPACK_PACKAGE_CONTACT "${KLARVEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KLARVEX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "audio dynamics compressor: file renderer and LV2 plug-in")
set(CPACK_PACKAGE_DESCRIPTION
    "Klarvex is a soft-knee compressor with a choice of two envelope followers\n"
    "(the rectified input or the magnitude of an analytic signal), a de-esser\n"
    "on the detector path, release hold, attack smoothing and makeup gain.\n"
    "\n"
    "This package holds klarvex-render, a command-line program that compresses\n"
    "audio files (WAV, FLAC, Ogg, MP3 and more, in pipes and batches) and\n"
    "measures their loudness, and the LV2 plug-ins Klarvex Mono and Klarvex\n"
    "Stereo for LV2 hosts. Both compute the same audio, bit for bit, as the\n"
    "32-bit Windows module built from the same sources.\n"
    "\n"
    "It also holds the Python 3 package klarvex: the compressor on numpy\n"
    "arrays, and batches of files on a Dask cluster.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python package needs the Python it was built for and numpy, for those
# who use it; the renderer and the plug-ins need neither.
if(TARGET _klarvex)
  math(EXPR next_minor "${KLARVEX_PYTHON_MINOR} + 1")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
      "python3 (>= 3.${KLARVEX_PYTHON_MINOR}), python3 (<< 3.${next_minor}), python3-numpy")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-distributed, python3-soundfile")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# For cmake/DebianFiles.cmake, which runs inside cpack.
set(CPACK_KLARVEX_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_KLARVEX_COPYRIGHT "${KLARVEX_COPYRIGHT}")
set(CPACK_KLARVEX_COPYRIGHT_HOLDER "${KLARVEX_COPYRIGHT_HOLDER}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/DebianFiles.cmake")

include(CPack)

# The readme of the Windows module's zip (tools/release puts it there): the
# parameter texts come from the front ends' table through klarvex-docs.
set(KLARVEX_WINDOWS_README ${PROJECT_BINARY_DIR}/windows/README.txt)
add_custom_command(
  OUTPUT ${KLARVEX_WINDOWS_README}
  COMMAND ${CMAKE_COMMAND} -DDOCS=$<TARGET_FILE:klarvex-docs> -DTEMPLATE=${CMAKE_CURRENT_LIST_DIR}/windows-readme.txt.in
          -DVERSION=${PROJECT_VERSION} -DOUT=${KLARVEX_WINDOWS_README} -P ${CMAKE_CURRENT_LIST_DIR}/WindowsReadme.cmake
  DEPENDS klarvex-docs ${CMAKE_CURRENT_LIST_DIR}/windows-readme.txt.in ${CMAKE_CURRENT_LIST_DIR}/WindowsReadme.cmake
  COMMENT "Writing the Windows module's readme"
  VERBATIM)
add_custom_target(klarvex_windows_readme ALL DEPENDS ${KLARVEX_WINDOWS_README})
