# Image sources: the component (FITS images and cubes, the transforms) and
# its use as a source kind of the program's observation files.
mirvo_add_gtest(image_test image_test.cpp)
target_link_libraries(image_test PRIVATE mirvo_image)

if(MIRVO_BUILD_TOOLS)
  mirvo_add_gtest(image_program_test image_program_test.cpp)
  target_link_libraries(image_program_test PRIVATE mirvo_app_core)
endif()
