# The OIFITS writer, read back with CFITSIO and compared with a cell-by-cell
# writer kept beside the test.
mirvo_add_gtest(writer_test writer_test.cpp writer_reference.cpp)
target_link_libraries(writer_test PRIVATE PkgConfig::CFITSIO)
