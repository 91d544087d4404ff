# The Python package's tests: pytest on the build tree's package, one CTest
# test per file. A sanitizer build's module needs the sanitizer runtime
# loaded before the interpreter starts, so there the tests only say so.
file(GLOB MIRVO_PYTHON_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.py)
foreach(test_file ${MIRVO_PYTHON_TESTS})
  get_filename_component(stem ${test_file} NAME_WE)
  if(MIRVO_SANITIZE)
    add_test(NAME python_${stem}
             COMMAND ${CMAKE_COMMAND} -E echo
                     "Python tests are skipped in a sanitizer build; run them in a Release build")
    set_tests_properties(python_${stem} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped")
    continue()
  endif()
  add_test(NAME python_${stem}
           COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider ${test_file}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(python_${stem} PROPERTIES
    TIMEOUT 120
    ENVIRONMENT "PYTHONPATH=${MIRVO_PYTHON_DIR};MPLBACKEND=Agg;PYTHONDONTWRITEBYTECODE=1;MIRVO_PROGRAM=$<TARGET_FILE:mirvo_cli>;MIRVO_EXAMPLES=${PROJECT_SOURCE_DIR}/examples;MIRVO_SOURCE_DIR=${PROJECT_SOURCE_DIR};MIRVO_BUILD_DIR=${CMAKE_BINARY_DIR}")
endforeach()

# The example script, on the build tree's package, into a folder of its own.
if(NOT MIRVO_SANITIZE)
  add_test(NAME python_example
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/examples/python/overview.py
                   ${CMAKE_CURRENT_BINARY_DIR}/example)
  set_tests_properties(python_example PROPERTIES
    TIMEOUT 120
    ENVIRONMENT "PYTHONPATH=${MIRVO_PYTHON_DIR};MPLBACKEND=Agg;PYTHONDONTWRITEBYTECODE=1")
endif()
