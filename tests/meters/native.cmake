# The true-peak meter against the band-limited reference: its tests, and the
# tool that measures any design against the reference.
add_executable(klarvex_meter_tests
  ${CMAKE_CURRENT_LIST_DIR}/true_peak_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/true_peak_reference.cpp)
target_include_directories(klarvex_meter_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(klarvex_meter_tests PRIVATE klarvex_meters GTest::gtest GTest::gtest_main)
gtest_discover_tests(klarvex_meter_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)

find_package(PkgConfig REQUIRED)
pkg_check_modules(ACCURACY_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
add_executable(true-peak-accuracy
  ${CMAKE_CURRENT_LIST_DIR}/true_peak_accuracy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/true_peak_reference.cpp)
target_include_directories(true-peak-accuracy PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(true-peak-accuracy PRIVATE klarvex_meters PkgConfig::ACCURACY_SNDFILE)
