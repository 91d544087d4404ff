# Tests of the mirvo program: its core readers without the library, and
# the program itself run on the bundled examples and on bad input.
mirvo_add_gtest(cli_core_test cli_core_test.cpp)
target_link_libraries(cli_core_test PRIVATE mirvo_app_core)

mirvo_add_gtest(cli_program_test cli_program_test.cpp)
target_link_libraries(cli_program_test PRIVATE PkgConfig::CFITSIO)
add_dependencies(cli_program_test mirvo_cli)
target_compile_definitions(cli_program_test PRIVATE
  MIRVO_CLI_PROGRAM="$<TARGET_FILE:mirvo_cli>"
  MIRVO_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")

mirvo_add_gtest(cli_input_test cli_input_test.cpp)
target_link_libraries(cli_input_test PRIVATE mirvo_app_core)

mirvo_add_gtest(cli_progress_test cli_progress_test.cpp)
target_link_libraries(cli_progress_test PRIVATE mirvo_cli_reports)
add_dependencies(cli_progress_test mirvo_cli)
target_compile_definitions(cli_progress_test PRIVATE
  MIRVO_CLI_PROGRAM="$<TARGET_FILE:mirvo_cli>"
  MIRVO_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")

mirvo_add_gtest(cli_oifits2_test cli_oifits2_test.cpp)
target_link_libraries(cli_oifits2_test PRIVATE mirvo_conversion_support)
add_dependencies(cli_oifits2_test mirvo_cli)
target_compile_definitions(cli_oifits2_test PRIVATE
  MIRVO_CLI_PROGRAM="$<TARGET_FILE:mirvo_cli>"
  MIRVO_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
