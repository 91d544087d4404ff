# The OIFITS writer, read back with CFITSIO and compared with a cell-by-cell
# writer kept beside the test.
mirvo_add_gtest(writer_test oifits/writer_test.cpp oifits/writer_reference.cpp)
target_link_libraries(writer_test PRIVATE mirvo_cfitsio)

# The save's batches made small to cross every boundary: the row-image size
# is an internal setting, so the test links the library's objects.
add_executable(writer_batches_test oifits/writer_batches_test.cpp oifits/writer_reference.cpp)
target_link_libraries(writer_batches_test PRIVATE mirvo_objects mirvo_oifits_headers GTest::gtest_main
                                                  mirvo_cfitsio)
target_include_directories(writer_batches_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
gtest_discover_tests(writer_batches_test WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                     DISCOVERY_TIMEOUT 60)

# The records the writer takes.
mirvo_add_gtest(records_test oifits/records_test.cpp)

# OIFITS version 2 output, checked against a table of the standard's
# mandatory keywords and columns, by fitsverify and against version 1. The
# conversion's ways to the file (whole records or slices) are an internal
# setting, so the test links the library's objects.
add_library(mirvo_oifits_standard STATIC oifits/oifits_standard.cpp)
target_link_libraries(mirvo_oifits_standard PUBLIC mirvo_cfitsio)
target_include_directories(mirvo_oifits_standard PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_features(mirvo_oifits_standard PUBLIC cxx_std_17)

add_executable(oifits2_test oifits/oifits2_test.cpp)
target_link_libraries(oifits2_test PRIVATE mirvo_objects mirvo_conversion_headers mirvo_conversion_support
                                           mirvo_oifits_standard GTest::gtest_main)
target_include_directories(oifits2_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
gtest_discover_tests(oifits2_test WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                     DISCOVERY_TIMEOUT 60)
