# OIFITS version 2 output, checked against a table of the standard's
# mandatory keywords and columns, by fitsverify and against version 1. The
# conversion's ways to the file (whole records or slices) are an internal
# setting, so the test links the library's objects.
add_library(mirvo_oifits_standard STATIC oifits_standard.cpp)
target_link_libraries(mirvo_oifits_standard PUBLIC PkgConfig::CFITSIO)
target_compile_features(mirvo_oifits_standard PUBLIC cxx_std_17)

add_executable(oifits2_test oifits2_test.cpp)
target_link_libraries(oifits2_test PRIVATE mirvo_objects mirvo_conversion_headers mirvo_conversion_support
                                           mirvo_oifits_standard GTest::gtest_main)
target_include_directories(oifits2_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
gtest_discover_tests(oifits2_test WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                     DISCOVERY_TIMEOUT 60)
