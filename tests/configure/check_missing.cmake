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

cmake_policy(SET CMP0057 NEW)
# Only the parts named in PARTS (comma-separated) are built.
set(options)
string(REPLACE "," ";" parts "${PARTS}")
foreach(part TESTS BENCH TOOLS FORTRAN PYTHON)
  if(part IN_LIST parts)
    list(APPEND options -DMIRVO_BUILD_${part}=ON)
  else()
    list(APPEND options -DMIRVO_BUILD_${part}=OFF)
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/no-pkgconfig)
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
          -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
          ${options} ${hide}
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
