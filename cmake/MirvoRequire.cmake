# Finding what the build needs. Every part that is switched on is required:
# when a package is missing, the configure step stops and names the Debian
# package that provides it, instead of leaving the part (and its tests) out.

# mirvo_require_package(<Name> DEBIAN <package> [find_package arguments...])
function(mirvo_require_package name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DEBIAN" "")
  find_package(${name} ${arg_UNPARSED_ARGUMENTS} QUIET)
  if(NOT ${name}_FOUND)
    message(FATAL_ERROR "mirvo: ${name} not found; install the Debian package ${arg_DEBIAN}")
  endif()
endfunction()

# mirvo_require_pkg_config(<prefix> <module> DEBIAN <package>): an imported
# target PkgConfig::<prefix> for a pkg-config module.
# CMAKE_DISABLE_FIND_PACKAGE_<prefix> hides it, as for packages found by
# find_package (the configure tests use that).
function(mirvo_require_pkg_config prefix module)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "DEBIAN" "")
  if(NOT CMAKE_DISABLE_FIND_PACKAGE_${prefix})
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET GLOBAL ${module})
  endif()
  if(NOT ${prefix}_FOUND)
    message(FATAL_ERROR "mirvo: ${module} not found by pkg-config; "
                        "install the Debian package ${arg_DEBIAN}")
  endif()
endfunction()

# mirvo_require_language(<language> DEBIAN <package>)
macro(mirvo_require_language language)
  cmake_parse_arguments(mirvo_lang "" "DEBIAN" "" ${ARGN})
  include(CheckLanguage)
  check_language(${language})
  if(NOT CMAKE_${language}_COMPILER)
    message(FATAL_ERROR "mirvo: no ${language} compiler found; "
                        "install the Debian package ${mirvo_lang_DEBIAN}")
  endif()
  enable_language(${language})
endmacro()
