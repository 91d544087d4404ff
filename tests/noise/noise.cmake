# Noise model: the library's own generator, a host that brings its own
# rangau_, and the internal set-up contract the conversion relies on.
mirvo_add_gtest(noise_test noise/noise_test.cpp)
# The labels of the set-up's lines (noise/messages.h) against the lines printed.
target_link_libraries(noise_test PRIVATE mirvo_noise_headers)
mirvo_add_gtest(noise_host_rangau_test noise/noise_host_rangau_test.cpp)
target_link_libraries(noise_host_rangau_test PRIVATE mirvo_conversion_support)

# The set-up contract with the conversion driver lives behind the library's
# face, so this test links the library's objects instead of the shared library.
add_executable(noise_internal_test noise/noise_internal_test.cpp)
target_link_libraries(noise_internal_test PRIVATE mirvo_objects mirvo_noise_headers GTest::gtest_main)
gtest_discover_tests(noise_internal_test WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                     DISCOVERY_TIMEOUT 60)

# The parameter list against the copies written by hand.
add_executable(noise_parameters_test noise/noise_parameters_test.cpp)
target_compile_definitions(noise_parameters_test PRIVATE MIRVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(noise_parameters_test PRIVATE mirvo_noise_headers GTest::gtest_main)
gtest_discover_tests(noise_parameters_test DISCOVERY_TIMEOUT 60)

# The bulk generator and the noise routines on given deviates.
add_executable(noise_generator_test noise/noise_generator_test.cpp)
target_link_libraries(noise_generator_test PRIVATE mirvo_objects mirvo_noise_headers GTest::gtest_main)
gtest_discover_tests(noise_generator_test DISCOVERY_TIMEOUT 60)

# Whether the generator is the library's own is decided by the dynamic
# linker, so it is checked from executables linked to a shared copy of the
# library (its objects plus the probe that exports the answer), with and
# without a rangau_ of their own.
add_library(mirvo_generator_probe SHARED $<TARGET_OBJECTS:mirvo_objects>
            noise/noise_generator_probe.cpp)
target_link_libraries(mirvo_generator_probe PRIVATE mirvo_objects mirvo_noise_headers)
set_target_properties(mirvo_generator_probe PROPERTIES CXX_VISIBILITY_PRESET hidden)
foreach(variant bound host)
  add_executable(noise_${variant}_generator_test noise/noise_bound_generator.cpp)
  target_link_libraries(noise_${variant}_generator_test PRIVATE mirvo_generator_probe
                        GTest::gtest_main)
  target_include_directories(noise_${variant}_generator_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
  gtest_discover_tests(noise_${variant}_generator_test DISCOVERY_TIMEOUT 60)
endforeach()
target_compile_definitions(noise_host_generator_test PRIVATE MIRVO_TEST_HOST_RANGAU)
