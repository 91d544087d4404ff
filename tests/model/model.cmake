mirvo_add_gtest(model_test model/model_test.cpp)
