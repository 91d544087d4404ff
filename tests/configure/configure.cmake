# Configuring without one required package stops with the name of the Debian
# package to install. Each case configures the source tree afresh in a
# folder of its own with that one package hidden, and with only the parts
# switched on that lead to it: <package>:<Debian package>:<parts>, the
# package as find_package names it (cfitsio and Fortran are hidden
# otherwise, see configure/check_missing.cmake) and the MIRVO_BUILD_<part>
# options left on.
set(MIRVO_REQUIRED_PACKAGES
  cfitsio:libcfitsio-dev:-
  Ceres:libceres-dev:-
  FFTW3:libfftw3-dev:-
  Fortran:gfortran:FORTRAN
  CLI11:libcli11-dev:TOOLS
  tomlplusplus:libtomlplusplus-dev:TOOLS
  ERFA:liberfa-dev:TOOLS
  nlohmann_json:nlohmann-json3-dev:TOOLS
  GTest:libgtest-dev:TESTS
  benchmark:libbenchmark-dev:BENCH
  Python3:python3-dev:TOOLS,PYTHON
  pybind11:pybind11-dev:TOOLS,PYTHON)
foreach(entry ${MIRVO_REQUIRED_PACKAGES})
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 case)
  list(GET entry 1 debian)
  list(GET entry 2 parts)
  add_test(NAME configure_without_${case}
           COMMAND ${CMAKE_COMMAND} -DCASE=${case} -DDEBIAN=${debian} -DPARTS=${parts}
                   -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/configure-without-${case}
                   -DGENERATOR=${CMAKE_GENERATOR}
                   -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/configure/check_missing.cmake)
endforeach()
