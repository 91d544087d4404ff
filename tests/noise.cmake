# Noise model: the library's own generator, a host that brings its own
# rangau_, and the internal set-up contract the conversion relies on.
mirvo_add_gtest(noise_test noise_test.cpp)
mirvo_add_gtest(noise_host_rangau_test noise_host_rangau_test.cpp)

# The set-up contract with the conversion driver lives behind the library's
# face, so this test links the library's objects instead of the shared library.
add_executable(noise_internal_test noise_internal_test.cpp)
target_link_libraries(noise_internal_test PRIVATE mirvo_objects GTest::gtest_main)
gtest_discover_tests(noise_internal_test WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                     DISCOVERY_TIMEOUT 60)

# The parameter list against the copies written by hand.
add_executable(noise_parameters_test noise_parameters_test.cpp)
target_include_directories(noise_parameters_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(noise_parameters_test PRIVATE MIRVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(noise_parameters_test PRIVATE GTest::gtest_main)
gtest_discover_tests(noise_parameters_test DISCOVERY_TIMEOUT 60)
