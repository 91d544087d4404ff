# Reading a large OIFITS file: the reader alone, and the reader with the
# coverage that simulate --like takes from it.
mirvo_add_bench(read_bench read_bench.cpp)
target_include_directories(read_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(read_bench PRIVATE mirvo_read mirvo_cfitsio)
if(MIRVO_BUILD_TOOLS)
  target_link_libraries(read_bench PRIVATE mirvo_app_core)
  target_compile_definitions(read_bench PRIVATE MIRVO_BENCH_LIKE=1)
endif()
