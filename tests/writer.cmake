# The OIFITS writer, read back with CFITSIO and compared with a cell-by-cell
# writer kept beside the test.
mirvo_add_gtest(writer_test writer_test.cpp writer_reference.cpp)
target_link_libraries(writer_test PRIVATE PkgConfig::CFITSIO)

# The save's batches made small to cross every boundary: the row-image size
# is an internal setting, so the test links the library's objects.
add_executable(writer_batches_test writer_batches_test.cpp writer_reference.cpp)
target_link_libraries(writer_batches_test PRIVATE mirvo_objects mirvo_oifits_headers GTest::gtest_main
                                                  PkgConfig::CFITSIO)
gtest_discover_tests(writer_batches_test WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                     DISCOVERY_TIMEOUT 60)
