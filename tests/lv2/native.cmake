# The LV2 bundle under test by hosts: metadata validation, lilv's view of the
# plug-ins and presets, renders through lv2apply, FFmpeg's lv2 filter,
# ecasound and lv2file, jalv on a JACK server of its own, a minimal host of our
# own for block lengths and buffer arrangements, and an allocation check.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KLARVEX_LV2_TEST_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(KLARVEX_LV2_TEST_LV2 REQUIRED IMPORTED_TARGET lv2)
foreach(tool lv2_validate lv2info lv2apply ffmpeg ecasound lv2file jalv jackd jack_wait jack_lsp jack_connect
             jack_disconnect jack_simple_client jalv.gtk3 Xvfb import xwininfo valgrind sox espeak-ng)
  string(TOUPPER ${tool} var)
  string(REPLACE "." "_" var ${var})
  string(REPLACE "-" "_" var ${var})
  find_program(KLARVEX_${var} ${tool})
  if(NOT KLARVEX_${var})
    set(KLARVEX_${var} missing-${tool})  # the tests that need it fail and say so
  endif()
endforeach()

set(lv2_so $<TARGET_FILE:klarvex_lv2>)
get_filename_component(lv2_bundle_parent ${KLARVEX_LV2_BUNDLE} DIRECTORY)

# The hosts under test see our bundle and the LV2 vocabulary (the
# ontology bundles of lv2-dev), not the plug-ins installed on the
# machine: a host reads every bundle on its path when it starts, and some
# plug-in collections take seconds to read. A bundle whose manifest names no
# binary holds data alone (the vocabulary, or presets): those are taken.
set(lv2_vocabulary ${CMAKE_CURRENT_BINARY_DIR}/lv2-vocabulary)
file(REMOVE_RECURSE ${lv2_vocabulary})
file(MAKE_DIRECTORY ${lv2_vocabulary})
file(GLOB system_bundles LIST_DIRECTORIES true /usr/lib/lv2/*.lv2)
foreach(system_bundle IN LISTS system_bundles)
  if(EXISTS ${system_bundle}/manifest.ttl)
    file(STRINGS ${system_bundle}/manifest.ttl binary_lines REGEX "binary")
    if(NOT binary_lines)
      get_filename_component(name ${system_bundle} NAME)
      file(CREATE_LINK ${system_bundle} ${lv2_vocabulary}/${name} SYMBOLIC)
    endif()
  endif()
endforeach()
set(lv2_test_path ${lv2_bundle_parent}:${lv2_vocabulary})
if(TARGET klarvex-render)
  set(lv2_render $<TARGET_FILE:klarvex-render>)
else()
  set(lv2_render "")
endif()

function(klarvex_lv2_test name)
  add_executable(${name} ${ARGN} ${CMAKE_CURRENT_LIST_DIR}/lv2_support.cpp ${CMAKE_CURRENT_LIST_DIR}/host_commands.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE klarvex_host klarvex_frontend PkgConfig::KLARVEX_LV2_TEST_SNDFILE
                        PkgConfig::KLARVEX_LV2_TEST_LV2 ${CMAKE_DL_LIBS})
  target_compile_definitions(${name} PRIVATE
    KLARVEX_LV2_SO="${lv2_so}"
    KLARVEX_LV2_TEST_PATH="${lv2_test_path}"
    KLARVEX_LV2_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}/lv2-work"
    KLARVEX_LV2APPLY="${KLARVEX_LV2APPLY}"
    KLARVEX_FFMPEG="${KLARVEX_FFMPEG}"
    KLARVEX_ECASOUND="${KLARVEX_ECASOUND}"
    KLARVEX_LV2FILE="${KLARVEX_LV2FILE}"
    KLARVEX_RENDER="${lv2_render}")
  add_dependencies(${name} klarvex_lv2)
  if(TARGET klarvex-render)
    add_dependencies(${name} klarvex-render)
  endif()
endfunction()

klarvex_lv2_test(klarvex_lv2_tests ${CMAKE_CURRENT_LIST_DIR}/plugin_test.cpp ${CMAKE_CURRENT_LIST_DIR}/around_test.cpp)
target_link_libraries(klarvex_lv2_tests PRIVATE klarvex_effect GTest::gtest GTest::gtest_main)
gtest_discover_tests(klarvex_lv2_tests TEST_PREFIX lv2. DISCOVERY_TIMEOUT 60 PROPERTIES LABELS lv2)

# The pictures, drawn into image surfaces, and the window's model.
add_executable(klarvex_lv2_picture_tests ${CMAKE_CURRENT_LIST_DIR}/picture_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ui_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chunks_test.cpp)
target_include_directories(klarvex_lv2_picture_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(klarvex_lv2_picture_tests PRIVATE klarvex_lv2_ui_model GTest::gtest GTest::gtest_main)
target_compile_definitions(klarvex_lv2_picture_tests PRIVATE KLARVEX_LV2_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}/lv2-work")
gtest_discover_tests(klarvex_lv2_picture_tests TEST_PREFIX lv2. DISCOVERY_TIMEOUT 60 PROPERTIES LABELS lv2)

klarvex_lv2_test(klarvex_lv2_inline_display_test ${CMAKE_CURRENT_LIST_DIR}/inline_display_test.cpp)
target_link_libraries(klarvex_lv2_inline_display_test PRIVATE klarvex_lv2_picture GTest::gtest GTest::gtest_main)
gtest_discover_tests(klarvex_lv2_inline_display_test TEST_PREFIX lv2. DISCOVERY_TIMEOUT 60 PROPERTIES LABELS lv2 TIMEOUT 300)

klarvex_lv2_test(klarvex_lv2_hosts_test ${CMAKE_CURRENT_LIST_DIR}/hosts_test.cpp)
target_link_libraries(klarvex_lv2_hosts_test PRIVATE GTest::gtest GTest::gtest_main)
gtest_discover_tests(klarvex_lv2_hosts_test TEST_PREFIX lv2. DISCOVERY_TIMEOUT 60 PROPERTIES LABELS lv2 TIMEOUT 600)

klarvex_lv2_test(klarvex_lv2_nonfinite_test ${CMAKE_CURRENT_LIST_DIR}/nonfinite_test.cpp)
target_link_libraries(klarvex_lv2_nonfinite_test PRIVATE GTest::gtest GTest::gtest_main)
gtest_discover_tests(klarvex_lv2_nonfinite_test TEST_PREFIX lv2. DISCOVERY_TIMEOUT 60 PROPERTIES LABELS lv2 TIMEOUT 600)

# The sanitizers bring allocators of their own; the count means nothing there.
if(NOT KLARVEX_SANITIZE)
  klarvex_lv2_test(klarvex_lv2_alloc_test ${CMAKE_CURRENT_LIST_DIR}/alloc_test.cpp)
  add_test(NAME lv2.RunAllocatesNothing COMMAND klarvex_lv2_alloc_test)
  set_tests_properties(lv2.RunAllocatesNothing PROPERTIES LABELS lv2)
endif()

add_test(NAME lv2.Validate COMMAND ${KLARVEX_LV2_VALIDATE} ${KLARVEX_LV2_BUNDLE}/manifest.ttl ${KLARVEX_LV2_BUNDLE}/klarvex.ttl
         ${KLARVEX_LV2_BUNDLE}/presets.ttl)
add_test(NAME lv2.Info COMMAND ${CMAKE_COMMAND}
  -DLV2INFO=${KLARVEX_LV2INFO} -DLV2_PATH=${lv2_test_path}
  -P ${CMAKE_CURRENT_LIST_DIR}/check_lv2info.cmake)
set_tests_properties(lv2.Validate lv2.Info PROPERTIES LABELS lv2)

# jalv on a JACK dummy server that the test starts and stops itself.
add_test(NAME lv2.JalvOnJack COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/private_shm.sh bash ${CMAKE_CURRENT_LIST_DIR}/jalv_jack.sh ${CMAKE_CURRENT_BINARY_DIR}/lv2-work/jalv
         ${lv2_test_path} ${KLARVEX_JALV} ${KLARVEX_JACKD} ${KLARVEX_JACK_WAIT} ${KLARVEX_JACK_LSP}
         ${KLARVEX_JACK_CONNECT} ${KLARVEX_JACK_SIMPLE_CLIENT})
set_tests_properties(lv2.JalvOnJack PROPERTIES LABELS lv2 TIMEOUT 180)

# Music ducking under speech through the key input: the renderer and lv2file
# with a four-channel file give the same bits, jalv takes the key by JACK
# connections.
if(TARGET klarvex-render)
  add_test(NAME lv2.DuckingInTheRendererLv2FileAndJalv
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/private_shm.sh bash ${CMAKE_CURRENT_LIST_DIR}/ducking_hosts.sh
                   ${CMAKE_CURRENT_BINARY_DIR}/lv2-work/ducking ${lv2_test_path} $<TARGET_FILE:klarvex-render>
                   ${KLARVEX_LV2FILE} ${KLARVEX_SOX} ${KLARVEX_ESPEAK_NG} ${KLARVEX_JALV} ${KLARVEX_JACKD}
                   ${KLARVEX_JACK_WAIT} ${KLARVEX_JACK_LSP} ${KLARVEX_JACK_CONNECT} ${KLARVEX_JACK_DISCONNECT}
                   ${KLARVEX_JACK_SIMPLE_CLIENT})
  set_tests_properties(lv2.DuckingInTheRendererLv2FileAndJalv PROPERTIES LABELS lv2 TIMEOUT 180)
endif()

# ImageMagick's own convert, whatever else on the path bears the name.
find_program(KLARVEX_CONVERT NAMES convert-im6.q16 convert)
if(NOT KLARVEX_CONVERT)
  set(KLARVEX_CONVERT missing-convert)
endif()

# The plug-in's window in jalv's GTK front end, on an X server and a JACK
# server of the test's own, with a screenshot.
add_test(NAME lv2.WindowInJalvGtk COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/private_shm.sh bash
         ${CMAKE_CURRENT_LIST_DIR}/jalv_gtk_ui.sh ${CMAKE_CURRENT_BINARY_DIR}/lv2-work/jalv-gtk ${lv2_test_path}
         ${KLARVEX_JALV_GTK3} ${KLARVEX_JACKD} ${KLARVEX_JACK_WAIT} ${KLARVEX_JACK_LSP} ${KLARVEX_JACK_CONNECT}
         ${KLARVEX_JACK_SIMPLE_CLIENT} ${KLARVEX_XVFB} ${KLARVEX_IMPORT} ${KLARVEX_CONVERT} ${KLARVEX_XWININFO}
         ${KLARVEX_SOX} ${KLARVEX_ECASOUND})
set_tests_properties(lv2.WindowInJalvGtk PROPERTIES LABELS lv2 TIMEOUT 180)

find_program(KLARVEX_READELF readelf)
add_test(NAME lv2.WindowNeedsX11AndCairoOnly COMMAND ${CMAKE_COMMAND} -DREADELF=${KLARVEX_READELF}
         -DOBJECT=$<TARGET_FILE:klarvex_lv2_ui> -P ${CMAKE_CURRENT_LIST_DIR}/check_needed.cmake)
set_tests_properties(lv2.WindowNeedsX11AndCairoOnly PROPERTIES LABELS lv2)

# Opening and closing the window 20 times under valgrind, in a host of our own.
add_executable(klarvex-ui-host ${CMAKE_CURRENT_LIST_DIR}/ui_host.cpp)
target_include_directories(klarvex-ui-host PRIVATE ${PROJECT_SOURCE_DIR})
pkg_check_modules(KLARVEX_LV2_TEST_X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(KLARVEX_LV2_TEST_CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(klarvex-ui-host PRIVATE klarvex_frontend PkgConfig::KLARVEX_LV2_TEST_LV2 PkgConfig::KLARVEX_LV2_TEST_X11
                      PkgConfig::KLARVEX_LV2_TEST_CAIRO ${CMAKE_DL_LIBS})
add_dependencies(klarvex-ui-host klarvex_lv2_ui)
if(NOT KLARVEX_SANITIZE)
  add_test(NAME lv2.WindowOpensAndClosesCleanly COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ui_valgrind.sh
           ${CMAKE_CURRENT_BINARY_DIR}/lv2-work/ui-valgrind ${KLARVEX_XVFB} ${KLARVEX_VALGRIND}
           ${CMAKE_CURRENT_LIST_DIR}/ui_valgrind.supp $<TARGET_FILE:klarvex-ui-host> $<TARGET_FILE:klarvex_lv2_ui>
           urn:klarvex:lv2:stereo 20)
  set_tests_properties(lv2.WindowOpensAndClosesCleanly PROPERTIES LABELS lv2 TIMEOUT 900)
endif()

# The window resized to sizes no surface can have (16000 and 40000 pixels),
# to one pixel, and back: it shows its curve again.
add_test(NAME lv2.WindowRecoversFromAnySize COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ui_host_run.sh
         ${CMAKE_CURRENT_BINARY_DIR}/lv2-work/ui-sizes ${KLARVEX_XVFB} $<TARGET_FILE:klarvex-ui-host>
         $<TARGET_FILE:klarvex_lv2_ui> - resize=16000x16000 resize=40000x300 resize=1x1 resize=16000x16000
         resize=780x480 curve)
set_tests_properties(lv2.WindowRecoversFromAnySize PROPERTIES LABELS lv2 TIMEOUT 120)

# The window in a process with no room for another thread: it opens and
# draws without its curve, says why, and lives on.
add_test(NAME lv2.WindowWithoutThreads COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ui_host_run.sh
         ${CMAKE_CURRENT_BINARY_DIR}/lv2-work/ui-no-threads ${KLARVEX_XVFB} $<TARGET_FILE:klarvex-ui-host>
         $<TARGET_FILE:klarvex_lv2_ui> "cannot start the thread that measures the static curve" no-threads nocurve)
set_tests_properties(lv2.WindowWithoutThreads PROPERTIES LABELS lv2 TIMEOUT 120)
