"""`pip install .` into a new virtual environment, offline, with the system's setuptools: the
installed module finds the library it carries from any folder, with no environment variable,
and `python -m mpenc IN OUT` writes the tool's bytes. Run by CTest with MPENC_SOURCE_DIR (the
project) and MPENC_TEST_TOOL (the build's mpenc program)."""

import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave

SOURCE = os.environ.get("MPENC_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
TOOL = os.environ.get("MPENC_TEST_TOOL")

# What the library's build, the package and the metadata need of the project: no build trees,
# no repository, nothing a build in place left.
COPIED = ["CMakeLists.txt", "LICENSE", "README.md", "pyproject.toml", "setup.py", "cmake",
          "include", "src", "python"]


def write_tone(path):
    with wave.open(path, "wb") as file:
        file.setnchannels(2)
        file.setsampwidth(2)
        file.setframerate(48000)
        file.writeframes(b"".join(
            int(9000 * math.sin(i * 0.06)).to_bytes(2, "little", signed=True) * 2
            for i in range(30000)))


class PackageTest(unittest.TestCase):
    def test_pip_installs_a_module_that_encodes_from_anywhere(self):
        with tempfile.TemporaryDirectory(dir=os.environ.get("MPENC_TEST_DIR")) as folder:
            tree = os.path.join(folder, "project")
            for name in COPIED:
                source = os.path.join(SOURCE, name)
                if os.path.isdir(source):
                    shutil.copytree(source, os.path.join(tree, name),
                                    ignore=shutil.ignore_patterns("*.egg-info", "__pycache__"))
                elif os.path.exists(source):
                    os.makedirs(tree, exist_ok=True)
                    shutil.copy(source, tree)
            venv = os.path.join(folder, "venv")
            subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv],
                           check=True)
            python = os.path.join(venv, "bin", "python")
            env = {key: value for key, value in os.environ.items()
                   if not key.startswith(("MPENC_", "PYTHON", "LD_"))}
            done = subprocess.run(
                [python, "-m", "pip", "install", "--no-index", "--no-build-isolation",
                 "--no-deps", "--quiet", tree], env=env, stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT, text=True)
            self.assertEqual(done.returncode, 0, done.stdout)
            shutil.rmtree(tree)  # the installed module needs nothing of the project

            probe = ("import mpenc, os\n"
                     "print(os.path.dirname(mpenc.__file__))\n"
                     "print(mpenc._lib._name)\n"
                     "print(mpenc.version())\n"
                     "print(len(mpenc.encode(bytes(4 * 48000), sample_rate=48000)))\n")
            done = subprocess.run([python, "-c", probe], cwd="/", env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            package, library, version, length = done.stdout.split("\n")[:4]
            self.assertTrue(package.startswith(venv), package)
            self.assertEqual(os.path.dirname(library), package)
            self.assertTrue(os.path.exists(os.path.join(package, "py.typed")))
            with open(os.path.join(SOURCE, "CMakeLists.txt")) as file:
                self.assertIn("project(mpenc VERSION %s " % version, file.read())
            # A second at 48 kHz and 192 kbit/s, past the delay: 43 frames of 576 bytes.
            self.assertEqual(int(length), 43 * 576)

            if TOOL is None:
                return  # a build without the tool has nothing to compare with
            wav = os.path.join(folder, "tone.wav")
            write_tone(wav)
            ours = os.path.join(folder, "module.mp2")
            done = subprocess.run([python, "-m", "mpenc", "-q", wav, ours], cwd="/", env=env,
                                  stderr=subprocess.PIPE, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            theirs = os.path.join(folder, "tool.mp2")
            subprocess.run([TOOL, "-q", wav, "-o", theirs], check=True)
            with open(ours, "rb") as a, open(theirs, "rb") as b:
                self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main()
