# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the files staged for the Debian
# package, before it is made: adds the copyright file and the changelog that
# every Debian package carries, and compresses the manual pages, as Debian
# keeps them. The date is SOURCE_DATE_EPOCH's when it is set (tools/release
# sets the commit's), so that the same sources give the same files.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(doc "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME}")
set(version "${CPACK_PACKAGE_VERSION}")

function(gzip_in_place file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot compress ${file}")
  endif()
endfunction()

# The copyright file, machine-readable: the licence is LICENSE's text, indented
# one space, its empty lines written as " .".
file(READ "${CPACK_KLARVEX_LICENSE}" licence)
string(FIND "${licence}" "${CPACK_KLARVEX_COPYRIGHT}" at)
if(at LESS 0)
  message(FATAL_ERROR "LICENSE has no line \"${CPACK_KLARVEX_COPYRIGHT}\"")
endif()
string(LENGTH "${CPACK_KLARVEX_COPYRIGHT}" length)
math(EXPR at "${at} + ${length}")
string(SUBSTRING "${licence}" ${at} -1 terms)
string(STRIP "${terms}" terms)
string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REGEX REPLACE "\n" "\n " terms "${terms}")
string(REGEX REPLACE "^Copyright \\(c\\) " "" years_and_holder "${CPACK_KLARVEX_COPYRIGHT}")
file(WRITE "${doc}/copyright"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: Klarvex\n"
  "\n"
  "Files: *\n"
  "Copyright: ${years_and_holder}\n"
  "License: Expat\n"
  " ${terms}\n")

# The changelog of a package that is its own upstream: one entry, this release.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
  "${CPACK_PACKAGE_NAME} (${version}) unstable; urgency=medium\n"
  "\n"
  "  * Release ${version}.\n"
  "\n"
  " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n")
gzip_in_place("${doc}/changelog")

file(GLOB_RECURSE pages "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/man/*")
foreach(page IN LISTS pages)
  if(NOT page MATCHES "\\.gz$")
    gzip_in_place("${page}")
  endif()
endforeach()
