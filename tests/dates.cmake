mirvo_add_gtest(dates_test dates_test.cpp)
