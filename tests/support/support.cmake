# Fixtures shared by the tests of several components.
add_library(mirvo_conversion_support STATIC support/conversion_support.cpp)
target_link_libraries(mirvo_conversion_support PUBLIC mirvo_cfitsio)
target_include_directories(mirvo_conversion_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_features(mirvo_conversion_support PUBLIC cxx_std_17)
