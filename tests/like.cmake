# The program on real coverage: info, simulate --like and adf.
mirvo_add_gtest(like_program_test like_program_test.cpp)
target_link_libraries(like_program_test PRIVATE mirvo_read PkgConfig::CFITSIO)
add_dependencies(like_program_test mirvo_cli)
target_compile_definitions(like_program_test PRIVATE
  MIRVO_CLI_PROGRAM="$<TARGET_FILE:mirvo_cli>"
  MIRVO_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
