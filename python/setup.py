"""pip install of the semhost module from the checkout, without network access:

    /usr/bin/python3 -m pip install --no-build-isolation ./python

The extension and the packs are built with the project's own CMake files (in build/pip), so pip
needs nothing but Debian's setuptools and the packages scripts/bootstrap installs.
"""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = ROOT / "build" / "pip"
        jobs = os.environ.get("SEMHOST_JOBS", "4")
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DSEMHOST_BUILD_TESTS=OFF", "-DSEMHOST_BUILD_BENCH=OFF",
                        "-DSEMHOST_LV2=OFF", f"-DPython_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_semhost", "semhost-validate", "--parallel", jobs], check=True)
        built = build / "python" / "semhost"
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(next(built.glob("_semhost*.so")), target)
        shutil.copytree(built / "packs", target.parent / "packs", dirs_exist_ok=True)
        shutil.copy2(built / "semhost-validate", target.parent / "semhost-validate")


setup(
    name="semhost",
    version="0.1.0",
    description="The semhost host library: load module packs, render, drive GUI modules, draw, patches",
    packages=["semhost"],
    package_data={"semhost": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("semhost._semhost", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy"],
    zip_safe=False,
)
