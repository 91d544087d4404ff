mirvo_add_bench(model_bench model_bench.cpp)
