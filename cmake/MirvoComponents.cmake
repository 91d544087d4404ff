# Include rules of the components. A component's headers are reached only
# through its headers target, and only with the component's path:
#
#   mirvo_component_headers(noise DEPENDS print)
#
# makes the INTERFACE target mirvo_noise_headers, whose include directory is
# a folder of the build tree holding nothing but a link `noise -> src/noise`.
# A target that links mirvo_noise_headers writes #include "noise/parameters.h";
# one that does not cannot include it at all, as src/ itself is on no
# include path. DEPENDS names the components the headers include in turn;
# every component's headers see the public C headers (mirvo_abi_headers,
# defined before the first component) and those of src/common (the Result
# type and shared constants, the first component defined).

# mirvo_headers_target(<target> <path> <folder>): an INTERFACE target through
# which <folder>'s headers are included as "<path>/header.h".
function(mirvo_headers_target target path folder)
  set(root ${PROJECT_BINARY_DIR}/component-headers/${target})
  get_filename_component(parent ${root}/${path} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(IS_SYMLINK ${root}/${path})
    file(REMOVE ${root}/${path})
  endif()
  file(CREATE_LINK ${folder} ${root}/${path} SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${root})
endfunction()

function(mirvo_component_headers name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS")
  mirvo_headers_target(mirvo_${name}_headers ${name} ${PROJECT_SOURCE_DIR}/src/${name})
  target_link_libraries(mirvo_${name}_headers INTERFACE mirvo_abi_headers)
  if(NOT name STREQUAL "common")
    target_link_libraries(mirvo_${name}_headers INTERFACE mirvo_common_headers)
  endif()
  foreach(dependency ${arg_DEPENDS})
    target_link_libraries(mirvo_${name}_headers INTERFACE mirvo_${dependency}_headers)
  endforeach()
endfunction()
