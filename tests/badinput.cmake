# Bad input: the conversion given hostile array files, rows, counts and
# outputs, and the mirvo program given the same. Some cases run in a child
# process as the user nobody or on a small tmpfs of their own; they are
# skipped, with a message, where that cannot be done.
mirvo_add_gtest(badinput_test badinput_test.cpp)
target_link_libraries(badinput_test PRIVATE mirvo_conversion_support PkgConfig::CFITSIO)
if(MIRVO_BUILD_TOOLS)
  mirvo_add_gtest(badinput_cli_test badinput_cli_test.cpp)
  target_link_libraries(badinput_cli_test PRIVATE mirvo_app_core PkgConfig::CFITSIO)
  add_dependencies(badinput_cli_test mirvo_cli)
  target_compile_definitions(badinput_cli_test PRIVATE
    MIRVO_CLI_PROGRAM="$<TARGET_FILE:mirvo_cli>"
    MIRVO_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
endif()
