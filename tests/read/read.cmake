# The OIFITS reader, on files the library writes and on files built with
# CFITSIO in the test.
mirvo_add_gtest(read_test read/read_test.cpp)
target_link_libraries(read_test PRIVATE mirvo_read mirvo_cfitsio)
