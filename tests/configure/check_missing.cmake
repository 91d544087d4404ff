# Configures SOURCE_DIR in WORK_DIR with the package CASE hidden and checks
# that the configure step fails naming DEBIAN, the Debian package that
# provides it.
set(hide -DCMAKE_DISABLE_FIND_PACKAGE_${CASE}=ON)
set(debian ${DEBIAN})
if(CASE STREQUAL "cfitsio")
  # pkg-config searches only this empty folder.
  set(ENV{PKG_CONFIG_LIBDIR} ${WORK_DIR}/no-pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(hide)
elseif(CASE STREQUAL "Fortran")
  set(ENV{FC} ${WORK_DIR}/no-such-compiler/gfortran)
  set(hide)
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/no-pkgconfig)
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
          -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
          -DMIRVO_BUILD_TESTS=ON -DMIRVO_BUILD_BENCH=ON -DMIRVO_BUILD_TOOLS=ON
          -DMIRVO_BUILD_FORTRAN=ON -DMIRVO_BUILD_PYTHON=ON ${hide}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "configuring without ${CASE} succeeded:\n${out}\n${err}")
endif()
# CMake wraps long messages; compare with the words joined by single spaces.
string(REGEX REPLACE "[ \t\r\n]+" " " words "${err}")
if(NOT words MATCHES "install the Debian package ${debian}")
  message(FATAL_ERROR "configuring without ${CASE} did not name ${debian}:\n${err}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "without ${CASE}: ${debian} named")
