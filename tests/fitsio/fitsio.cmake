# CFITSIO as mirvo links it: local files only, no libcurl, no exported
# CFITSIO names.
mirvo_add_gtest(fitsio_local_test fitsio/fitsio_local_test.cpp)
target_link_libraries(fitsio_local_test PRIVATE mirvo_cfitsio)

set(MIRVO_LOCAL_FITSIO_OBJECTS $<TARGET_FILE:mirvo>)
if(MIRVO_BUILD_TOOLS)
  list(APPEND MIRVO_LOCAL_FITSIO_OBJECTS $<TARGET_FILE:mirvo_cli> $<TARGET_FILE:mirvo_fit_engine>)
endif()
if(MIRVO_BUILD_PYTHON)
  list(APPEND MIRVO_LOCAL_FITSIO_OBJECTS $<TARGET_FILE:_mirvo>)
endif()
add_test(NAME fitsio_not_shared
         COMMAND ${CMAKE_COMMAND} "-DOBJECTS=${MIRVO_LOCAL_FITSIO_OBJECTS}"
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/fitsio/check_not_shared.cmake)
