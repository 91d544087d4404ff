# The fitting core, on data built in the tests.
mirvo_add_gtest(fit_test fit_test.cpp)
target_link_libraries(fit_test PRIVATE mirvo_fit mirvo_model_headers)

# The mirvo fit command on data the program simulates.
mirvo_require_package(nlohmann_json CONFIG DEBIAN nlohmann-json3-dev)
mirvo_add_gtest(fit_program_test fit_program_test.cpp)
target_link_libraries(fit_program_test PRIVATE PkgConfig::CFITSIO nlohmann_json::nlohmann_json)
add_dependencies(fit_program_test mirvo_cli)
target_compile_definitions(fit_program_test PRIVATE
  MIRVO_CLI_PROGRAM="$<TARGET_FILE:mirvo_cli>"
  MIRVO_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")

# The same disk fit done independently by SciPy on the same file.
add_test(NAME python_fit_scipy_check
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/fit_scipy_check.py
                 $<TARGET_FILE:mirvo_cli> ${PROJECT_SOURCE_DIR}/examples)
