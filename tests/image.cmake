mirvo_add_gtest(image_test image_test.cpp)
target_link_libraries(image_test PRIVATE mirvo_image)
