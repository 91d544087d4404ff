# Conversion: closure triplets and the whole conversion read back from the
# written OIFITS files.
mirvo_add_gtest(conversion_triplets_test conversion/conversion_triplets_test.cpp)
target_link_libraries(conversion_triplets_test PRIVATE mirvo_conversion_support)

mirvo_add_gtest(conversion_test conversion/conversion_test.cpp)
target_link_libraries(conversion_test PRIVATE mirvo_conversion_support)

# The conversion in slices against the whole-records conversion: the slice
# size is an internal setting, so this test links the library's objects.
add_executable(conversion_slices_test conversion/conversion_slices_test.cpp)
target_link_libraries(conversion_slices_test PRIVATE mirvo_objects mirvo_conversion_headers
                                                     mirvo_oifits_headers mirvo_conversion_support
                                                     GTest::gtest_main)
target_include_directories(conversion_slices_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
gtest_discover_tests(conversion_slices_test WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                     DISCOVERY_TIMEOUT 60)

# Dates of the observations.
mirvo_add_gtest(dates_test conversion/dates_test.cpp)

# Differential visibilities.
mirvo_add_gtest(diffvis_test conversion/diffvis_test.cpp)

# The same tests' allocation-failure part replaces the process's C allocator,
# which the sanitizers' own allocator does not allow.
if(NOT MIRVO_SANITIZE)
  mirvo_add_gtest(diffvis_alloc_test conversion/diffvis_test.cpp)
  target_compile_definitions(diffvis_alloc_test PRIVATE MIRVO_DIFFVIS_FAULT_INJECTION)
endif()

# Bad input: the conversion given hostile array files, rows, counts and
# outputs. Some cases run in a child process as the user nobody or on a
# small tmpfs of their own; they are skipped, with a message, where that
# cannot be done.
mirvo_add_gtest(badinput_test conversion/badinput_test.cpp)
target_link_libraries(badinput_test PRIVATE mirvo_conversion_support mirvo_cfitsio)

# The switch that silences the library's informational printing.
mirvo_add_gtest(quiet_test conversion/quiet_test.cpp)
target_link_libraries(quiet_test PRIVATE mirvo_conversion_support)
