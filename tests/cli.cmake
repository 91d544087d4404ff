# Tests of the mirvo program: its core readers without the library, and
# the program itself run on the bundled examples and on bad input.
if(TARGET mirvo_cli_core)
  mirvo_add_gtest(cli_core_test cli_core_test.cpp)
  target_link_libraries(cli_core_test PRIVATE mirvo_cli_core)
endif()
