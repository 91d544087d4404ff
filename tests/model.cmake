mirvo_add_gtest(model_test model_test.cpp)
