# Conversion: closure triplets and the whole conversion read back from the
# written OIFITS files.
add_library(mirvo_conversion_support STATIC conversion_support.cpp)
target_link_libraries(mirvo_conversion_support PUBLIC PkgConfig::CFITSIO)
target_compile_features(mirvo_conversion_support PUBLIC cxx_std_17)

mirvo_add_gtest(conversion_triplets_test conversion_triplets_test.cpp)
target_link_libraries(conversion_triplets_test PRIVATE mirvo_conversion_support)

mirvo_add_gtest(conversion_test conversion_test.cpp)
target_link_libraries(conversion_test PRIVATE mirvo_conversion_support)

# The conversion in slices against the whole-records conversion: the slice
# size is an internal setting, so this test links the library's objects.
add_executable(conversion_slices_test conversion_slices_test.cpp)
target_link_libraries(conversion_slices_test PRIVATE mirvo_objects mirvo_conversion_headers
                                                     mirvo_oifits_headers mirvo_conversion_support
                                                     GTest::gtest_main)
target_include_directories(conversion_slices_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
gtest_discover_tests(conversion_slices_test WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                     DISCOVERY_TIMEOUT 60)
