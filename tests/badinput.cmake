# Bad input: the conversion given hostile array files, rows, counts and
# outputs, and the mirvo program given the same. Some cases run in a child
# process as the user nobody or on a small tmpfs of their own; they are
# skipped, with a message, where that cannot be done.
if(TARGET mirvo_conversion_support)
  mirvo_add_gtest(badinput_test badinput_test.cpp)
  target_link_libraries(badinput_test PRIVATE mirvo_conversion_support PkgConfig::CFITSIO)
endif()
