# The worker pool and the parallel steps built on it: internal interfaces,
# so the test links the library's objects.
add_executable(parallel_test parallel/parallel_test.cpp)
target_link_libraries(parallel_test PRIVATE mirvo_objects GTest::gtest_main)
gtest_discover_tests(parallel_test WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                     DISCOVERY_TIMEOUT 60)
