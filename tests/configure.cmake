# Configuring without one required package stops with the name of the Debian
# package to install. Each case configures the source tree afresh in a
# folder of its own with that one package hidden: <package>:<Debian package>,
# the package as find_package names it (cfitsio and Fortran are hidden
# otherwise, see configure/check_missing.cmake).
set(MIRVO_REQUIRED_PACKAGES
  cfitsio:libcfitsio-dev GTest:libgtest-dev benchmark:libbenchmark-dev CLI11:libcli11-dev
  tomlplusplus:libtomlplusplus-dev nlohmann_json:nlohmann-json3-dev Ceres:libceres-dev
  FFTW3:libfftw3-dev Python3:python3-dev pybind11:pybind11-dev Fortran:gfortran)
foreach(entry ${MIRVO_REQUIRED_PACKAGES})
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 case)
  list(GET entry 1 debian)
  add_test(NAME configure_without_${case}
           COMMAND ${CMAKE_COMMAND} -DCASE=${case} -DDEBIAN=${debian}
                   -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/configure-without-${case}
                   -DGENERATOR=${CMAKE_GENERATOR}
                   -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/configure/check_missing.cmake)
endforeach()
