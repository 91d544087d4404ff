# CFITSIO, linked from its static archive without its network drivers.
#
# mirvo reads and writes regular files only. Debian's shared CFITSIO links
# libcurl for its http/ftp drivers, and libcurl brings 27 more shared
# libraries (TLS, Kerberos, LDAP) whose loading and start-up code was most of
# the program's start-up time. The archive's network driver is kept, but its
# six libcurl calls resolve to src/common/fitsio_local_files.c, which fails
# them as libcurl does when it cannot start: a URL given to CFITSIO is
# refused instead of fetched.
#
# mirvo_cfitsio: the target every part links for CFITSIO.
function(mirvo_cfitsio_target)
  find_library(MIRVO_CFITSIO_ARCHIVE NAMES libcfitsio.a
               HINTS ${CFITSIO_LIBRARY_DIRS} ${CFITSIO_LIBDIR} NO_CACHE)
  if(NOT MIRVO_CFITSIO_ARCHIVE)
    message(FATAL_ERROR "mirvo: CFITSIO's static archive libcfitsio.a not found; "
                        "install the Debian package libcfitsio-dev")
  endif()
  find_library(MIRVO_BZIP2 NAMES bz2 NO_CACHE)
  if(NOT MIRVO_BZIP2)
    message(FATAL_ERROR "mirvo: libbz2 not found; install the Debian package libbz2-dev")
  endif()
  find_package(ZLIB QUIET)
  if(NOT ZLIB_FOUND)
    message(FATAL_ERROR "mirvo: zlib not found; install the Debian package zlib1g-dev")
  endif()
  find_package(Threads REQUIRED)

  add_library(mirvo_cfitsio_local STATIC ${PROJECT_SOURCE_DIR}/src/common/fitsio_local_files.c)
  set_target_properties(mirvo_cfitsio_local PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden)

  add_library(mirvo_cfitsio INTERFACE)
  target_include_directories(mirvo_cfitsio SYSTEM INTERFACE ${CFITSIO_INCLUDE_DIRS})
  # The archive first, then what its members call: the local replacements of
  # libcurl, compression, maths and threads.
  target_link_libraries(mirvo_cfitsio INTERFACE ${MIRVO_CFITSIO_ARCHIVE} mirvo_cfitsio_local
                        ZLIB::ZLIB ${MIRVO_BZIP2} m Threads::Threads)
  # A shared object or module that takes CFITSIO from the archive keeps its
  # names to itself: a host that also loads the system's CFITSIO, or
  # libcurl, must still reach its own.
  target_link_options(mirvo_cfitsio INTERFACE
    "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:LINKER:--exclude-libs,libcfitsio.a>"
    "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,MODULE_LIBRARY>:LINKER:--exclude-libs,libcfitsio.a>")
endfunction()
