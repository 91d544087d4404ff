"""pip install --no-build-isolation ./python

Builds the library and the compiled module with the project's CMake
(scikit-build) and installs the package with the shared library beside
its compiled module. scikit-build and setuptools build in _skbuild/ and
mirvo.egg-info/ beside this file; both are removed once the package is
made, so the source tree is left as it was."""

import pathlib
import re
import shutil
import sys

from skbuild import setup

ROOT = pathlib.Path(__file__).resolve().parent.parent
# The version has one home: the project() line of the top CMakeLists.txt.
VERSION = re.search(r"project\(mirvo VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())[1]

HERE = pathlib.Path(__file__).resolve().parent
# Only folders this build makes go: a developer's own are left alone.
BUILD_FOLDERS = [HERE / name for name in ("_skbuild", "mirvo.egg-info")
                 if not (HERE / name).exists()]

try:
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
finally:
    for folder in BUILD_FOLDERS:
        shutil.rmtree(folder, ignore_errors=True)
