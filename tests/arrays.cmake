mirvo_add_gtest(arrays_test arrays_test.cpp)
