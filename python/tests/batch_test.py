"""python -m mpenc batch on a Dask LocalCluster of two workers: every output the tool's bytes,
failures reported per file with the tool's exit status, re-runs skipping what exists, a
running scheduler joined by its address. Run by CTest with MPENC_TEST_TOOL (the build's mpenc
program) and MPENC_LIBRARY."""

import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave

MODULE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
TOOL = os.environ.get("MPENC_TEST_TOOL")


def write_wav(path, rate, channels, seconds):
    frames = []
    for i in range(int(rate * seconds)):
        for c in range(channels):
            value = int(11000 * math.sin(2 * math.pi * (330 + 110 * c) * i / rate))
            frames.append(value.to_bytes(2, "little", signed=True))
    with wave.open(path, "wb") as file:
        file.setnchannels(channels)
        file.setsampwidth(2)
        file.setframerate(rate)
        file.writeframes(b"".join(frames))


@unittest.skipIf(TOOL is None, "this build has no mpenc tool")
class BatchTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=os.environ.get("MPENC_TEST_DIR"))
        self.addCleanup(shutil.rmtree, self.folder)
        os.mkdir(self.path("more"))
        # A 44.1 kHz stereo WAV, a 48 kHz mono one, a 32 kHz one the tool resamples from
        # 96 kHz, and one that is no audio at all.
        self.inputs = [self.path("a.wav"), self.path("m.wav"), self.path("more", "fast.wav")]
        write_wav(self.inputs[0], 44100, 2, 1.0)
        write_wav(self.inputs[1], 48000, 1, 0.7)
        write_wav(self.inputs[2], 96000, 2, 0.4)
        self.bad = self.path("bad.wav")
        with open(self.bad, "w") as file:
            file.write("not audio")

    def path(self, *names):
        return os.path.join(self.folder, *names)

    def batch(self, *args):
        env = dict(os.environ, PYTHONPATH=MODULE_DIR)
        return subprocess.run([sys.executable, "-m", "mpenc", "batch"] + list(args), env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=240)

    def tool_output(self, options, source, name):
        target = self.path(name)
        subprocess.run([TOOL, "-q", "-f"] + options + [source, "-o", target], check=True)
        with open(target, "rb") as file:
            return file.read()

    def outputs(self, folder):
        found = {}
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as file:
                found[name] = file.read()
        return found

    def test_local_cluster_writes_the_tools_bytes_skips_and_reports(self):
        options = ["-p", "--copyright", "-b", "160"]
        out = self.path("out")
        common = ["--scheduler", "local", "--workers", "2", "--tool", TOOL] + options
        done = self.batch(*common, "-o", out, *(self.inputs + [self.bad]))
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("%s: failed (exit 1): mpenc: " % self.bad, done.stderr)
        self.assertIn("4/4 done: 3 encoded, 0 skipped, 1 failed", done.stderr)
        expected = {name[:-4] + ".mp2": self.tool_output(options, source, name + ".ref")
                    for name, source in zip(("a.wav", "m.wav", "fast.wav"), self.inputs)}
        self.assertEqual(self.outputs(out), expected)  # and nothing else: no temporaries

        # A re-run skips what exists, leaving it as it is; --force encodes again.
        times = {name: os.stat(os.path.join(out, name)).st_mtime_ns for name in expected}
        done = self.batch(*common, "-o", out, *self.inputs)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("3/3 done: 0 encoded, 3 skipped, 0 failed", done.stderr)
        self.assertEqual({name: os.stat(os.path.join(out, name)).st_mtime_ns
                          for name in expected}, times)
        done = self.batch(*common, "--force", "-o", out, *self.inputs)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("3/3 done: 3 encoded, 0 skipped, 0 failed", done.stderr)
        self.assertEqual(self.outputs(out), expected)

    def test_a_running_scheduler_is_joined_by_its_address(self):
        from distributed import LocalCluster
        # The workers import the task's module; they start with this process's path.
        sys.path.insert(0, MODULE_DIR)
        self.addCleanup(sys.path.remove, MODULE_DIR)
        with LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster:
            out = self.path("layer1")
            done = self.batch("--scheduler", cluster.scheduler_address, "--tool", TOOL,
                              "-l", "1", "-o", out, *self.inputs[:2])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.outputs(out), {
            "a.mp1": self.tool_output(["-l", "1"], self.inputs[0], "a.ref"),
            "m.mp1": self.tool_output(["-l", "1"], self.inputs[1], "m.ref")})

    def test_usage_errors_exit_2_before_any_work(self):
        out = self.path("never")
        a, clash = self.inputs[0], self.path("more", "a.wav")
        shutil.copy(a, clash)
        cases = [
            (["-o", out, a], "--scheduler is needed"),
            (["--scheduler", "local", a], "-o OUTDIR is needed"),
            (["--scheduler", "local", "-o", out], "no inputs"),
            (["--scheduler", "local", "-o", out, a, clash], "would both be written"),
            (["--scheduler", "tcp://127.0.0.1:1", "--workers", "2", "-o", out, a],
             "--workers is for --scheduler local"),
            (["--scheduler", "archive1", "-o", out, a], "give an address as tcp://host:8786"),
        ]
        for args, phrase in cases:
            with self.subTest(args):
                done = self.batch(*args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(phrase, done.stderr)
                self.assertIn("usage: python -m mpenc batch", done.stderr)
        self.assertFalse(os.path.exists(out))
        # An option the tool refuses is its usage error, reported as such.
        done = self.batch("--scheduler", "local", "--workers", "2", "--tool", TOOL,
                          "--no-such-option", "-o", out, a)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn("failed (exit 2)", done.stderr)


if __name__ == "__main__":
    unittest.main()
