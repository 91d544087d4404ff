mirvo_add_gtest(records_test records_test.cpp)

# The installed library, headers, pkg-config file and CMake package serve a
# C consumer and a CMake consumer. A sanitizer build's library needs the
# sanitizer runtime in its consumers, so the check runs on plain builds.
if(NOT MIRVO_SANITIZE)
  add_test(NAME install_consumers
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/install
                   -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install-check
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/install/check_install.cmake)
endif()
