# Saving large record sets, against a cell-by-cell writer and a raw write of
# the same bytes.
mirvo_add_bench(writer_bench writer_bench.cpp ${PROJECT_SOURCE_DIR}/tests/oifits/writer_reference.cpp)
target_include_directories(writer_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(writer_bench PRIVATE mirvo_cfitsio)
