# The program's core without the command line: its readers of observation
# files, UV tables and array files, and image sources as a source kind of
# the observation files.
mirvo_add_gtest(cli_core_test app/cli_core_test.cpp)
target_link_libraries(cli_core_test PRIVATE mirvo_app_core)

mirvo_add_gtest(cli_input_test app/cli_input_test.cpp)
target_link_libraries(cli_input_test PRIVATE mirvo_app_core)

mirvo_add_gtest(image_program_test app/image_program_test.cpp)
target_link_libraries(image_program_test PRIVATE mirvo_app_core)

# The apparent place, time stamps, (u, v) and altitudes of the core held
# against astropy (its IERS download off), on a table of sites, targets,
# nights and hour angles, and on the program's own output.
add_executable(sky_probe app/sky_probe.cpp)
target_link_libraries(sky_probe PRIVATE mirvo_app_core)
add_test(NAME python_sky_astropy_check
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/app/sky_astropy_check.py
                 $<TARGET_FILE:sky_probe> $<TARGET_FILE:mirvo_cli> ${PROJECT_SOURCE_DIR}/examples)
set_tests_properties(python_sky_astropy_check PROPERTIES TIMEOUT 300)

# Laws in wavelength and smearing in observation and model files.
mirvo_add_gtest(chromatic_files_test app/chromatic_files_test.cpp)
target_link_libraries(chromatic_files_test PRIVATE mirvo_app_core mirvo_fit)
