# The interpreter of the Python package, found before the program and the
# package are configured: the package is built for it, and `mirvo plot`
# hands over to it.
if(NOT MIRVO_BUILD_TOOLS)
  message(FATAL_ERROR "The Python package needs the mirvo program's core: configure with "
                      "-DMIRVO_BUILD_TOOLS=ON, or -DMIRVO_BUILD_PYTHON=OFF")
endif()

# Debian's interpreter, which carries numpy, matplotlib and dask, unless
# one is named.
if(NOT Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
if(NOT Python3_FOUND)
  message(FATAL_ERROR "mirvo: Python 3 with its headers not found; install the Debian package "
                      "python3-dev, or configure with -DMIRVO_BUILD_PYTHON=OFF")
endif()

# The build tree's package: the pure-Python modules and the compiled one.
# It is importable as it stands (PYTHONPATH=<build>/python).
set(MIRVO_PYTHON_DIR ${CMAKE_BINARY_DIR}/python)
