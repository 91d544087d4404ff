# The layers, checked on every #include "..." of the sources:
#
#   include/mirvo   the C ABI, included as "mirvo/header.h" from anywhere
#   src/<component> the library's components and the reader, the fitting
#                   core and image sources; each includes the public headers,
#                   its own, those of src/common (the Result type and the
#                   shared constants, which include no other component) and
#                   those of the components listed below
#   src/app         the application core: any component, never a face
#   tools/mirvo     the program, and python/src, the Python package: the
#                   core and the components; tools/ only from tools/ (and
#                   from the program's tests)
#
# Inside src/ every include names its component ("noise/parameters.h"),
# never a bare name that a header of another folder could answer. The
# include rules of the CMake targets enforce most of this at compile time;
# the library's components share one object library, so between them this
# check is what holds. No CMake file may put src/ on an include path.
#
# cmake -DSOURCE_DIR=<root> -P check_layers.cmake

set(library_components common parallel print arrays model noise oifits conversion read fit image)
# What each component's files may include besides their own headers and
# src/common's.
set(allowed_common)
set(allowed_parallel)
set(allowed_print)
set(allowed_arrays)
set(allowed_model parallel)
set(allowed_noise print)
set(allowed_oifits parallel noise)
set(allowed_conversion oifits noise parallel print)
set(allowed_read)
# Single headers a component may include from one it does not link: the
# reader reads the columns the writer's schema lists, and nothing else of
# the writer.
set(allowed_read_headers oifits/schema.h)
set(allowed_fit model read parallel)
set(allowed_image)
set(allowed_app ${library_components})

cmake_policy(VERSION 3.18)
set(faults)
macro(fault text)
  list(APPEND faults "${text}")
endmacro()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp
     ${SOURCE_DIR}/tools/*.h ${SOURCE_DIR}/tools/*.cpp
     ${SOURCE_DIR}/python/src/*.h ${SOURCE_DIR}/python/src/*.cpp
     ${SOURCE_DIR}/tests/*.h ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/tests/*.c
     ${SOURCE_DIR}/fuzz/*.h ${SOURCE_DIR}/fuzz/*.cpp
     ${SOURCE_DIR}/bench/*.h ${SOURCE_DIR}/bench/*.cpp
     ${SOURCE_DIR}/examples/*.h ${SOURCE_DIR}/examples/*.cpp ${SOURCE_DIR}/examples/*.c)

foreach(source ${sources})
  string(REPLACE "/" ";" parts ${source})
  list(GET parts 0 top)
  set(layer ${top})
  set(component "")
  if(top STREQUAL "src")
    list(GET parts 1 component)
    if(component STREQUAL "app")
      set(layer app)
    else()
      set(layer component)
    endif()
  elseif(top STREQUAL "python")
    set(layer python)
  endif()

  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    set(where "${source}: #include \"${header}\"")
    if(header MATCHES "^mirvo/")
      continue()
    endif()
    if(NOT header MATCHES "/")
      # Elsewhere (the program's, the package's and the tests' own helpers)
      # the folder's own files are included by name.
      if(layer STREQUAL "component" OR layer STREQUAL "app")
        fault("${where}: a header of src/ is included with its component's path (\"<component>/${header}\"), never by a bare name")
      endif()
      continue()
    endif()
    string(REGEX REPLACE "/.*" "" target ${header})
    if(target STREQUAL "tools")
      if(NOT (layer STREQUAL "tools" OR layer STREQUAL "tests"))
        fault("${where}: only the program includes tools/; the application core and the Python package are below it")
      endif()
    elseif(target STREQUAL "support")
      # The tests' shared fixtures (tests/support/), for the tests and the
      # benchmarks that measure on the same data.
      if(NOT source MATCHES "^(tests|bench)/")
        fault("${where}: tests/support/ holds the tests' fixtures, for the tests and benchmarks only")
      endif()
    elseif(target STREQUAL "app")
      if(layer STREQUAL "component")
        fault("${where}: a library component includes the application core, a layer above it")
      endif()
    elseif(target IN_LIST library_components)
      if(layer STREQUAL "component" AND component STREQUAL "common"
         AND NOT target STREQUAL "common")
        fault("${where}: src/common is below every component and includes none")
      elseif(layer STREQUAL "component" AND NOT target STREQUAL component
         AND NOT target STREQUAL "common" AND NOT target IN_LIST allowed_${component}
         AND NOT header IN_LIST allowed_${component}_headers)
        fault("${where}: src/${component} does not link ${target} (allowed: ${allowed_${component}})")
      endif()
    else()
      fault("${where}: no component is named ${target}")
    endif()
  endforeach()
endforeach()

# No target gets the whole of src/ as an include path.
set(cmake_files CMakeLists.txt)
foreach(part cmake src tools python tests fuzz bench)
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${part}/CMakeLists.txt ${SOURCE_DIR}/${part}/*.cmake)
  list(APPEND cmake_files ${found})
endforeach()
foreach(cmake_file ${cmake_files})
  file(STRINGS ${SOURCE_DIR}/${cmake_file} lines REGEX "include_directories")
  foreach(line ${lines})
    if(line MATCHES "SOURCE_DIR}/src")
      fault("${cmake_file}: ${line}: src/ is on no include path; link the component's headers target")
    endif()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults count)
  string(REPLACE ";" "\n  " listed "${faults}")
  message(FATAL_ERROR "layer check: ${count} against the layers:\n  ${listed}")
endif()
list(LENGTH sources count)
message(STATUS "layer check: the includes of ${count} files follow the layers")
