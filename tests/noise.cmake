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
