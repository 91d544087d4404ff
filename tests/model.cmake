# The references of the Bessel tests are computed in 113-bit arithmetic.
mirvo_add_gtest(model_test model_test.cpp)
target_link_libraries(model_test PRIVATE quadmath)
