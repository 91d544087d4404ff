# The library's Gaussian generator: one draw at a time, in bulk and skipped
# over. The bulk calls are internal, so the bench links the library's objects.
add_executable(noise_bench noise_bench.cpp)
target_link_libraries(noise_bench PRIVATE mirvo_objects mirvo_noise_headers benchmark::benchmark_main)
