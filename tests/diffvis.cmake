mirvo_add_gtest(diffvis_test diffvis_test.cpp)
