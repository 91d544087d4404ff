mirvo_add_bench(fit_bench fit_bench.cpp)
target_link_libraries(fit_bench PRIVATE mirvo_fit)
