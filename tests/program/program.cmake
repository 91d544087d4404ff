# Tests that run the mirvo program: on the bundled examples, on real
# coverage (info, simulate --like, adf), its progress bar, its OIFITS 2
# output, its fit command and bad input.

# mirvo_add_program_test(<name> <sources...>): a GoogleTest executable that
# runs the program, built after it and told where it and the bundled
# examples are.
function(mirvo_add_program_test name)
  mirvo_add_gtest(${name} ${ARGN})
  add_dependencies(${name} mirvo_cli)
  target_compile_definitions(${name} PRIVATE
    MIRVO_CLI_PROGRAM="$<TARGET_FILE:mirvo_cli>"
    MIRVO_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
endfunction()

mirvo_add_program_test(cli_program_test program/cli_program_test.cpp)
target_link_libraries(cli_program_test PRIVATE mirvo_cfitsio)

mirvo_add_program_test(cli_progress_test program/cli_progress_test.cpp)
target_link_libraries(cli_progress_test PRIVATE mirvo_cli_reports)

mirvo_add_program_test(cli_oifits2_test program/cli_oifits2_test.cpp)
target_link_libraries(cli_oifits2_test PRIVATE mirvo_conversion_support)

# `mirvo info` over rows read in blocks and medians found over passes.
mirvo_add_program_test(info_stream_test program/info_stream_test.cpp)
target_link_libraries(info_stream_test PRIVATE mirvo_cli_reports mirvo_read)

# The program on real coverage: info, simulate --like and adf.
mirvo_add_program_test(like_program_test program/like_program_test.cpp)
target_link_libraries(like_program_test PRIVATE mirvo_read mirvo_cfitsio)

# Bad input given to the program, as to the conversion in
# conversion/badinput_test.cpp.
mirvo_add_program_test(badinput_cli_test program/badinput_cli_test.cpp)
target_link_libraries(badinput_cli_test PRIVATE mirvo_app_core mirvo_cfitsio)

# The mirvo fit command on data the program simulates.
mirvo_require_package(nlohmann_json CONFIG DEBIAN nlohmann-json3-dev)
mirvo_add_program_test(fit_program_test program/fit_program_test.cpp)
target_link_libraries(fit_program_test PRIVATE mirvo_cfitsio nlohmann_json::nlohmann_json)
target_compile_definitions(fit_program_test PRIVATE
  MIRVO_FIT_OBSERVATION="${CMAKE_CURRENT_SOURCE_DIR}/support/fit_observation.toml")

# The same disk fit done independently by SciPy on the same file.
add_test(NAME python_fit_scipy_check
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/program/fit_scipy_check.py
                 $<TARGET_FILE:mirvo_cli> ${PROJECT_SOURCE_DIR}/examples
                 ${CMAKE_CURRENT_SOURCE_DIR}/support/fit_observation.toml)

# A limb-darkened disk through its first null, with noise and without,
# against a model computed independently in the script.
add_test(NAME python_null_noise_check
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/program/null_noise_check.py
                 $<TARGET_FILE:mirvo_cli> ${PROJECT_SOURCE_DIR}/examples
                 ${CMAKE_CURRENT_SOURCE_DIR}/support/fit_observation.toml)

# Every kind of version 2 file the program writes, read back by astropy and
# held against the standard's tables.
add_test(NAME python_oifits2_astropy_check
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/program/oifits2_astropy_check.py
                 $<TARGET_FILE:mirvo_cli> ${PROJECT_SOURCE_DIR}/examples)

# A fit of correlated data (OI_CORR) against a direct generalised
# least-squares computation, --correlations off, and the refusals.
add_test(NAME python_fit_correlations_check
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/program/fit_correlations_check.py
                 $<TARGET_FILE:mirvo_cli>)

# What the program refuses, leaves out and leaves behind: inputs never
# overwritten, bad bytes and sizes, cut files, interrupted runs.
mirvo_add_program_test(reliability_cli_test program/reliability_cli_test.cpp)
target_link_libraries(reliability_cli_test PRIVATE mirvo_cfitsio nlohmann_json::nlohmann_json)
