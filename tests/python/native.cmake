# The Python package's tests (pytest, with the Python the package is built
# for), one test per file, on the package as the build assembles it and on
# klarvex-render, which they compare with.
file(GLOB klarvex_python_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.py)
foreach(test_file IN LISTS klarvex_python_tests)
  get_filename_component(name ${test_file} NAME_WE)
  add_test(NAME python_${name}
           COMMAND ${KLARVEX_PYTHON} -m pytest -q -p no:cacheprovider ${test_file}
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(python_${name} PROPERTIES LABELS python TIMEOUT 600
    ENVIRONMENT "PYTHONPATH=${PROJECT_BINARY_DIR}/python;PYTHONDONTWRITEBYTECODE=1;KLARVEX_RENDER=$<TARGET_FILE:klarvex-render>")
endforeach()
