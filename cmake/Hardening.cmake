# Debian's hardening flags for the native binaries, as dpkg-buildflags gives
# them with every hardening feature on: fortified libc calls, stack
# protection, format checks, read-only relocations bound at load time. The
# renderer parses untrusted files. Only the hardening: the optimisation and
# debug levels stay the build type's.
option(KLARVEX_HARDENING "Build the native binaries with Debian's hardening flags (dpkg-buildflags)" OFF)
if(KLARVEX_HARDENING)
  find_program(KLARVEX_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  function(klarvex_buildflags kind out)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${KLARVEX_DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-O|^-g$|^-ffile-prefix-map=")
    set(${out} ${flags} PARENT_SCOPE)
  endfunction()
  klarvex_buildflags(CPPFLAGS cppflags)
  klarvex_buildflags(CXXFLAGS cxxflags)
  klarvex_buildflags(LDFLAGS ldflags)
  message(STATUS "Hardening: ${cppflags} ${cxxflags} ${ldflags}")
  add_compile_options(${cppflags} ${cxxflags})
  add_link_options(${ldflags})
endif()
