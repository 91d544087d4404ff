# Conversion: closure triplets and the whole conversion read back from the
# written OIFITS files.
add_library(mirvo_conversion_support STATIC conversion_support.cpp)
target_link_libraries(mirvo_conversion_support PUBLIC PkgConfig::CFITSIO)
target_compile_features(mirvo_conversion_support PUBLIC cxx_std_17)

mirvo_add_gtest(conversion_triplets_test conversion_triplets_test.cpp)
target_link_libraries(conversion_triplets_test PRIVATE mirvo_conversion_support)

mirvo_add_gtest(conversion_test conversion_test.cpp)
target_link_libraries(conversion_test PRIVATE mirvo_conversion_support)
