"""pip install --no-build-isolation ./python

Builds the library and the compiled module with the project's CMake
(scikit-build) and installs the package with the shared library beside
its compiled module."""

import pathlib
import re
import sys

from skbuild import setup

ROOT = pathlib.Path(__file__).resolve().parent.parent
# The version has one home: the project() line of the top CMakeLists.txt.
VERSION = re.search(r"project\(mirvo VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())[1]

setup(
    name="mirvo",
    version=VERSION,
    description="Simulated interferometric observations as OIFITS files, analytic source "
                "models, plots and batches",
    packages=["mirvo", "mirvo.serve"],
    package_data={"mirvo.serve": ["static/*"]},
    python_requires=">=3.9",
    install_requires=["numpy", "matplotlib"],
    extras_require={"batch": ["distributed"], "serve": ["aiohttp"]},
    cmake_source_dir="..",
    cmake_install_target="install-python",
    cmake_args=[
        f"-DPython3_EXECUTABLE={sys.executable}",
        "-DCMAKE_BUILD_TYPE=Release",
        "-DMIRVO_BUILD_TESTS=OFF",
        "-DMIRVO_BUILD_BENCH=OFF",
        "-DMIRVO_BUILD_FORTRAN=OFF",
    ],
)
