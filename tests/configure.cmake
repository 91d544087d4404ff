# Configuring without one required package stops with the name of the Debian
# package to install. Each case configures the source tree afresh in a
# folder of its own with that one package hidden.
foreach(case cfitsio GTest benchmark CLI11 tomlplusplus Fortran FFTW3)
  add_test(NAME configure_without_${case}
           COMMAND ${CMAKE_COMMAND} -DCASE=${case} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/configure-without-${case}
                   -DGENERATOR=${CMAKE_GENERATOR}
                   -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/configure/check_missing.cmake)
endforeach()
