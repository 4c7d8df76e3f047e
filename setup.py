"""Builds the mpenc shared library with CMake and puts it beside the Python module.

The metadata is in pyproject.toml; this adds the library to the package and takes the
version from CMakeLists.txt, so that the two cannot disagree.
"""

import os
import re
import shutil
import subprocess

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

ROOT = os.path.dirname(os.path.abspath(__file__))
# The names the module's loader looks for beside itself, per platform.
LIBRARY_NAMES = ("libmpenc.so.1", "libmpenc.1.dylib", "mpenc.dll", "libmpenc.dll")


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as file:
        found = re.search(r"project\(mpenc VERSION (\d+\.\d+\.\d+)", file.read())
    if found is None:
        raise RuntimeError("CMakeLists.txt names no project version")
    return found.group(1)


class BuildWithLibrary(build_py):
    """build_py, then the `mpenc` target of the CMake project, copied into the package."""

    def run(self):
        super().run()
        if self.dry_run:
            return
        temp = os.path.abspath(self.get_finalized_command("build").build_temp)
        tree, output = os.path.join(temp, "cmake"), os.path.join(temp, "library")
        configure = ["cmake", "-S", ROOT, "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
                     "-DBUILD_TESTING=OFF", "-DMPENC_BUILD_BENCH=OFF", "-DMPENC_BUILD_CLI=OFF",
                     "-DMPENC_BUILD_GST=OFF", "-DCMAKE_LIBRARY_OUTPUT_DIRECTORY=" + output,
                     "-DCMAKE_RUNTIME_OUTPUT_DIRECTORY=" + output]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(6, os.cpu_count() or 1))
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", tree, "--target", "mpenc", "--parallel", jobs],
                       check=True)
        for name in LIBRARY_NAMES:
            built = os.path.join(output, name)
            if os.path.exists(built):
                # The file itself, not a symbolic link to it.
                shutil.copyfile(built, os.path.join(self.build_lib, "mpenc", name))
                return
        raise RuntimeError("the CMake build made none of " + ", ".join(LIBRARY_NAMES))


class BinaryDistribution(Distribution):
    """A wheel for one platform: the package carries a native library."""

    def has_ext_modules(self):
        return True


setup(version=project_version(), cmdclass={"build_py": BuildWithLibrary},
      distclass=BinaryDistribution)
