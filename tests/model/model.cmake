mirvo_add_gtest(model_test model/model_test.cpp)

# The composite of several components, over the library's model_.
mirvo_add_gtest(model_composite_test model/model_composite_test.cpp)
target_link_libraries(model_composite_test PRIVATE mirvo_model_composite)

# A channel's band and track averages and the chromatic laws.
mirvo_add_gtest(model_smearing_test model/model_smearing_test.cpp)
target_link_libraries(model_smearing_test PRIVATE mirvo_model_composite)

# The value-only path against model_ and the composite, bit for bit.
mirvo_add_gtest(model_values_test model/model_values_test.cpp)
target_link_libraries(model_values_test PRIVATE mirvo_model_values)
