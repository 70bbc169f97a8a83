"""Builds the tabulon module with CMake from the source tree this folder belongs to:

    python3 -m venv --system-site-packages venv && . venv/bin/activate
    pip install --no-build-isolation ./python

The compiled part links the engine in, so the installed module needs the same Debian
libraries as the command (ICU, SQLite, libpq, libzip, ...), nothing of the build tree.
TABULON_JOBS sets the build's parallel jobs (default: the cores, at most 8).
"""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(Tabulon VERSION ([0-9.]+)", f.read())
    return match.group(1) if match else "0"


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not os.path.exists(os.path.join(SOURCE, "src", "report")):
            sys.exit("tabulon: build from the source tree: pip install --no-build-isolation "
                     "./python (the folder must stay inside the tree)")
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        configure = [
            "cmake", "-S", SOURCE, "-B", build,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DTABULON_TEST=OFF", "-DTABULON_BENCH=OFF", "-DTABULON_INSTALL=OFF",
            "-DPython_EXECUTABLE=" + sys.executable,
        ]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        if shutil.which("ccache"):
            configure += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache",
                          "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
        jobs = os.environ.get("TABULON_JOBS") or str(min(os.cpu_count() or 2, 8))
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", build, "--target", "_tabulon", "-j", jobs], check=True)
        package = os.path.join(build, "python", "tabulon")
        built = [f for f in os.listdir(package) if f.startswith("_tabulon") and f.endswith(".so")]
        if not built:
            sys.exit("tabulon: the module was not built (is pybind11-dev installed?)")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(package, built[0]), target)


setup(
    name="tabulon",
    version=project_version(),
    description="Fills spreadsheet templates with Python data (pandas DataFrames, lists, files)",
    packages=["tabulon"],
    package_data={"tabulon": ["__init__.pyi", "py.typed"]},
    ext_modules=[CMakeExtension("tabulon._tabulon")],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    zip_safe=False,
)
