# Documentation: the relative links of the README and of the pages under
# docs/ name existing files and headings.
add_executable(docs_links_test docs/docs_links_test.cpp)
target_compile_definitions(docs_links_test PRIVATE MIRVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(docs_links_test PRIVATE GTest::gtest_main)
gtest_discover_tests(docs_links_test DISCOVERY_TIMEOUT 60)
