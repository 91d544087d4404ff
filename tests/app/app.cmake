# The program's core without the command line: its readers of observation
# files, UV tables and array files, and image sources as a source kind of
# the observation files.
mirvo_add_gtest(cli_core_test app/cli_core_test.cpp)
target_link_libraries(cli_core_test PRIVATE mirvo_app_core)

mirvo_add_gtest(cli_input_test app/cli_input_test.cpp)
target_link_libraries(cli_input_test PRIVATE mirvo_app_core)

mirvo_add_gtest(image_program_test app/image_program_test.cpp)
target_link_libraries(image_program_test PRIVATE mirvo_app_core)
