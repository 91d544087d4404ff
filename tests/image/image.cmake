# Image sources: the component (FITS images and cubes, the transforms).
mirvo_add_gtest(image_test image/image_test.cpp)
target_link_libraries(image_test PRIVATE mirvo_image)
