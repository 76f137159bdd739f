# End-to-end tests of klarvex-render: they run the real program on files they
# make and compare with the embedded host run in-process.
find_package(PkgConfig REQUIRED)
pkg_check_modules(RENDER_TEST_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(RENDER_TEST_CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(RENDER_TEST_EBUR128 REQUIRED IMPORTED_TARGET libebur128)

add_executable(klarvex_render_tests
  ${CMAKE_CURRENT_LIST_DIR}/render_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_nonfinite_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/atomic_output_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_cli_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/integer_samples_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_stages_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loudness_target_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/meters/true_peak_reference.cpp
  ${CMAKE_CURRENT_LIST_DIR}/level_meter_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_file_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/key_stream_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_around_test.cpp)
target_include_directories(klarvex_render_tests PRIVATE ${PROJECT_SOURCE_DIR})

# Preloaded by the kill tests: a system whose file systems have no nameless files.
add_library(klarvex_no_tmpfile_shim SHARED ${CMAKE_CURRENT_LIST_DIR}/no_tmpfile_shim.cpp)
target_link_libraries(klarvex_no_tmpfile_shim PRIVATE ${CMAKE_DL_LIBS})
target_link_libraries(klarvex_render_tests PRIVATE klarvex_render PkgConfig::RENDER_TEST_SNDFILE
  PkgConfig::RENDER_TEST_CAIRO PkgConfig::RENDER_TEST_EBUR128 GTest::gtest GTest::gtest_main)
target_compile_definitions(klarvex_render_tests PRIVATE
  KLARVEX_RENDER_PATH="$<TARGET_FILE:klarvex-render>"
  KLARVEX_MODULE_PATH="$<TARGET_FILE:klarvex_module>"
  KLARVEX_NO_TMPFILE_SHIM="$<TARGET_FILE:klarvex_no_tmpfile_shim>")
add_dependencies(klarvex_render_tests klarvex-render klarvex_module klarvex_no_tmpfile_shim)
gtest_discover_tests(klarvex_render_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS render TIMEOUT 600)

# An install into a temporary prefix: the program, its manual page, its bash
# completion and the LV2 bundle.
if(KLARVEX_BUILD_LV2)
  add_test(NAME render_install COMMAND ${CMAKE_CURRENT_LIST_DIR}/install-test ${PROJECT_BINARY_DIR})
  set_tests_properties(render_install PROPERTIES LABELS render)
endif()

# The examples of the README and of --help show compression.
add_test(NAME examples_compress
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/examples-compress $<TARGET_FILE:klarvex-render>
                 ${PROJECT_SOURCE_DIR}/README.md)
set_tests_properties(examples_compress PROPERTIES LABELS render)
