mirvo_add_gtest(diffvis_test diffvis_test.cpp)

# The same tests' allocation-failure part replaces the process's C allocator,
# which the sanitizers' own allocator does not allow.
if(NOT MIRVO_SANITIZE)
  mirvo_add_gtest(diffvis_alloc_test diffvis_test.cpp)
  target_compile_definitions(diffvis_alloc_test PRIVATE MIRVO_DIFFVIS_FAULT_INJECTION)
endif()
