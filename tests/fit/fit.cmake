# The fitting core, on data built in the tests.
mirvo_add_gtest(fit_test fit/fit_test.cpp)
target_link_libraries(fit_test PRIVATE mirvo_fit mirvo_model_headers)

# Derived quantities, bootstrap and the companion search.
mirvo_add_gtest(fit_uncertainty_test fit/uncertainty_test.cpp)
target_link_libraries(fit_uncertainty_test PRIVATE mirvo_fit mirvo_model_headers)

# Laws in wavelength and band smearing in the fit.
mirvo_add_gtest(fit_chromatic_test fit/fit_chromatic_test.cpp)
target_link_libraries(fit_chromatic_test PRIVATE mirvo_fit mirvo_model_headers)

# Fits through their normal equations against the whole Jacobian's.
mirvo_require_package(Ceres DEBIAN libceres-dev)
mirvo_add_gtest(fit_normal_equations_test fit/normal_equations_test.cpp)
target_link_libraries(fit_normal_equations_test PRIVATE mirvo_fit mirvo_model_headers Ceres::ceres)

# Points selected as the files are read against the files read whole.
mirvo_add_gtest(fit_select_stream_test fit/select_stream_test.cpp)
target_link_libraries(fit_select_stream_test PRIVATE mirvo_fit mirvo_read mirvo_cfitsio)

# The evaluation at the data's distinct points.
mirvo_add_gtest(fit_probes_test fit/fit_probes_test.cpp)
target_link_libraries(fit_probes_test PRIVATE mirvo_fit mirvo_model_headers mirvo_model_composite)
