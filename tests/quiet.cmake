# The switch that silences the library's informational printing.
mirvo_add_gtest(quiet_test quiet_test.cpp)
target_link_libraries(quiet_test PRIVATE mirvo_conversion_support)
