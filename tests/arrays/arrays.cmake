mirvo_add_gtest(arrays_test arrays/arrays_test.cpp)
