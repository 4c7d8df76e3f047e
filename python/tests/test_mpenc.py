"""The Python module over this build's library: every input kind, refusals, and streams that
the ffmpeg program decodes to every input sample. Run by CTest in the interpreter that has
NumPy, with the ffmpeg program found at configuration in MPENC_TEST_FFMPEG."""

import array
import errno
import math
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import unittest
import wave

MODULE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, MODULE_DIR)
import mpenc  # noqa: E402
import numpy  # noqa: E402

FFMPEG = os.environ.get("MPENC_TEST_FFMPEG", "ffmpeg")
TOOL = os.environ.get("MPENC_TEST_TOOL")  # the build's mpenc program

RATE = 48000


def tone(instants, channels, scale=1.0):
    """Interleaved 16-bit values of a two-pitch tone, loud up to the last sample."""
    values = array.array("h")
    for i in range(instants):
        for c in range(channels):
            values.append(int(12000 * scale * math.sin(2 * math.pi * (440 + 220 * c) * i / RATE)))
    return values


def frame_lengths(stream):
    """The length of each frame of a Layer II stream, walking the headers."""
    bitrates = [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384]
    rates = [44100, 48000, 32000]
    lengths, at = [], 0
    while at < len(stream):
        header = stream[at:at + 4]
        if len(header) < 4 or header[0] != 0xFF or (header[1] & 0xFE) != 0xFC:
            raise AssertionError("no MPEG-1 Layer II header at byte %d" % at)
        bitrate = bitrates[header[2] >> 4]
        rate = rates[(header[2] >> 2) & 3]
        length = 144000 * bitrate // rate + ((header[2] >> 1) & 1)
        lengths.append(length)
        at += length
    return lengths


class EncodeTest(unittest.TestCase):
    def test_bytes_decode_to_every_sample(self):
        instants = 5000
        pcm = tone(instants, 2)
        stream = mpenc.encode(pcm.tobytes(), sample_rate=RATE, channels=2, bitrate=256)
        frames = frame_lengths(stream)
        self.assertEqual(len(frames), math.ceil((instants + 481) / 1152))
        self.assertEqual(stream, mpenc.encode(pcm, sample_rate=RATE, bitrate=256))
        with tempfile.TemporaryDirectory(dir=os.environ.get("MPENC_TEST_DIR")) as folder:
            path = os.path.join(folder, "tone.mp2")
            self.assertEqual(mpenc.encode_file(path, pcm, sample_rate=RATE, bitrate=256),
                             len(stream))
            decoded = subprocess.run(
                [FFMPEG, "-nostdin", "-hide_banner", "-loglevel", "error", "-i", path,
                 "-f", "s16le", "-acodec", "pcm_s16le", "-"],
                check=True, stdout=subprocess.PIPE).stdout
        out = array.array("h", decoded)
        if sys.byteorder == "big":
            out.byteswap()
        self.assertGreaterEqual(len(out) // 2, instants + 481)
        # The last input samples come out at the delay.
        signal = noise = 0.0
        for i in range(2 * (instants - 300), 2 * instants):
            signal += pcm[i] ** 2
            noise += (pcm[i] - out[i + 2 * 481]) ** 2
        self.assertGreater(10 * math.log10(signal / noise), 15)

    def test_float_arrays_scale_to_full_scale_one(self):
        pcm = tone(3000, 1)
        floats = array.array("f", (v / 32768 for v in pcm))
        doubles = array.array("d", floats)
        expected = mpenc.encode(pcm, channels=1, bitrate=128, layer=1)
        self.assertEqual(mpenc.encode(floats, channels=1, bitrate=128, layer=1), expected)
        self.assertEqual(mpenc.encode(doubles, channels=1, bitrate=128, layer=1), expected)

    def test_numpy_arrays(self):
        pcm = tone(4000, 2)
        expected = mpenc.encode(pcm, sample_rate=RATE)
        shaped = numpy.array(pcm, dtype=numpy.int16).reshape(-1, 2)
        self.assertEqual(mpenc.encode(shaped, sample_rate=RATE), expected)
        self.assertEqual(mpenc.encode(shaped.ravel(), sample_rate=RATE), expected)
        self.assertEqual(mpenc.encode(shaped / 32768.0, sample_rate=RATE), expected)
        self.assertEqual(mpenc.encode((shaped / 32768.0).astype(numpy.float32),
                                      sample_rate=RATE), expected)
        # A column-major or strided view is made contiguous first.
        self.assertEqual(mpenc.encode(numpy.asfortranarray(shaped), sample_rate=RATE), expected)
        with self.assertRaises(ValueError):
            mpenc.encode(shaped, sample_rate=RATE, channels=1)
        with self.assertRaises(TypeError):
            mpenc.encode(shaped.astype(numpy.int32), sample_rate=RATE)

    def test_blocks_make_the_one_shot_stream(self):
        pcm = tone(7000, 2)
        expected = mpenc.encode(pcm, bitrate=224, crc=True)
        with mpenc.Encoder(bitrate=224, crc=True) as encoder:
            self.assertEqual((encoder.delay, encoder.frame_samples), (481, 1152))
            stream = b"".join(encoder.encode(pcm[at:at + 2 * 1151])
                              for at in range(0, len(pcm), 2 * 1151))
            stream += encoder.flush()
            with self.assertRaises(mpenc.MpencError):
                encoder.encode(pcm[:2])
        self.assertEqual(stream, expected)
        with self.assertRaises(ValueError):
            encoder.encode(pcm[:2])  # closed

    def test_defaults_are_the_tools_and_reference_is_chosen_by_name(self):
        pcm = tone(5000, 2)
        improved = mpenc.encode(pcm, sample_rate=22050, bitrate=96)
        self.assertEqual(improved, mpenc.encode(pcm, sample_rate=22050, bitrate=96,
                                                encoding="improved", original=True))
        reference = mpenc.encode(pcm, sample_rate=22050, bitrate=96, encoding="reference")
        self.assertNotEqual(improved, reference)
        self.assertEqual(len(improved), len(reference))  # same frames, same lengths
        self.assertTrue(improved[3] & 0x04 and reference[3] & 0x04)  # the original bit
        self.assertFalse(mpenc.encode(pcm, encoding="reference", original=False)[3] & 0x04)
        with self.assertRaises(ValueError):
            mpenc.Encoder(encoding="best")

    def test_refusals_say_what_is_allowed(self):
        with self.assertRaises(mpenc.MpencError) as caught:
            mpenc.Encoder(bitrate=200)
        self.assertIn("bitrate 200 kbit/s", str(caught.exception))
        self.assertIn("allowed in joint stereo: 64, 96", str(caught.exception))
        with self.assertRaises(mpenc.MpencError) as caught:
            mpenc.Encoder(channels=1, bitrate=256)
        self.assertIn("allow_nonstandard", str(caught.exception))
        self.assertTrue(mpenc.encode(tone(100, 1), channels=1, bitrate=256,
                                     allow_nonstandard=True))
        with self.assertRaises(mpenc.MpencError):
            mpenc.Encoder(sample_rate=96000)
        with self.assertRaises(ValueError):
            mpenc.Encoder(mode="surround")
        with self.assertRaises(ValueError):
            mpenc.encode(b"\x00\x01\x02", channels=2)  # not whole instants
        with self.assertRaises(TypeError):
            mpenc.encode(array.array("i", [0, 0]))

    def test_failed_encode_leaves_no_file(self):
        with tempfile.TemporaryDirectory(dir=os.environ.get("MPENC_TEST_DIR")) as folder:
            path = os.path.join(folder, "refused.mp2")
            with self.assertRaises(mpenc.MpencError):
                mpenc.encode_file(path, tone(100, 2), bitrate=200)
            self.assertFalse(os.path.exists(path))

    def test_no_audio_is_no_frame_and_version(self):
        self.assertEqual(mpenc.encode(b""), b"")
        self.assertRegex(mpenc.version(), r"^\d+\.\d+\.\d+$")


def run_python(script, *args):
    """Runs `script` in a new interpreter that imports this module; returns the process."""
    env = dict(os.environ, PYTHONPATH=MODULE_DIR)
    return subprocess.run([sys.executable, "-c", script] + list(args), env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=240)


class InputTest(unittest.TestCase):
    """Every way of passing samples that means the same audio gives the same stream."""

    def test_equivalent_inputs_make_one_stream(self):
        pcm = tone(3000, 2)
        expected = mpenc.encode(pcm, sample_rate=RATE)
        cases = [
            ("list of ints", list(pcm)),
            ("tuple of ints", tuple(pcm)),
            ("list of [left, right]", [list(pcm[i:i + 2]) for i in range(0, len(pcm), 2)]),
            ("list of floats", [v / 32768 for v in pcm]),
            ("bytearray", bytearray(pcm.tobytes())),
            ("read-only memoryview", memoryview(pcm.tobytes())),
            ("every other value of an array", memoryview(array.array(
                "h", [v for v in pcm for _ in (0, 1)])).cast("B").cast("h")[::2]),
        ]
        shaped = numpy.array(pcm, dtype=numpy.int16).reshape(-1, 2)
        cases += [
            ("big-endian int16", shaped.astype(">i2")),
            ("big-endian float64", (shaped / 32768.0).astype(">f8")),
            ("little-endian float32", (shaped / 32768.0).astype("<f4")),
            ("planar made interleaved", numpy.ascontiguousarray(shaped.T).T),
        ]
        for what, samples in cases:
            with self.subTest(what):
                self.assertEqual(mpenc.encode(samples, sample_rate=RATE), expected)

    def test_empty_blocks_give_no_bytes_and_leave_the_stream_alone(self):
        pcm = tone(3000, 2)
        expected = mpenc.encode(pcm)
        empties = [b"", bytearray(), array.array("h"), array.array("f"), [], ()]
        empties += [numpy.zeros(0, numpy.int16), numpy.zeros((0, 2), numpy.float64)]
        for empty in empties:
            with self.subTest(type(empty).__name__):
                self.assertEqual(mpenc.encode(empty), b"")
                with mpenc.Encoder() as encoder:
                    self.assertEqual(encoder.encode(empty), b"")
                    stream = encoder.encode(pcm[:3000])
                    self.assertEqual(encoder.encode(empty), b"")
                    stream += encoder.encode(pcm[3000:]) + encoder.flush()
                self.assertEqual(stream, expected)

    def test_samples_that_cannot_be_meant_are_refused_with_what_to_pass(self):
        cases = [
            ("values past 16 bits", [0, 40000], ValueError, "-32768 to 32767"),
            ("planar lists", [[0] * 10, [0] * 10], ValueError, "list(zip(*values))"),
            ("ragged lists", [[0, 0], [0]], ValueError, "one list of 2 values per instant"),
            ("words", ["a", "b"], TypeError, "numbers"),
            ("a str", "abcd", TypeError, "pass bytes"),
            ("int arrays", array.array("i", [0, 0]), TypeError, "array.array('h', values)"),
            ("an object", object(), TypeError, "NumPy array"),
            ("half an instant", b"\x00\x01\x02", ValueError, "not whole instants"),
        ]
        cases += [
            ("planar array", numpy.zeros((2, 4800), numpy.int16), ValueError,
             "looks planar (channels first); pass array.T"),
            ("three channels", numpy.zeros((4800, 3), numpy.int16), ValueError,
             "pass (instants, 2)"),
            ("int32 values", numpy.zeros(10, numpy.int32), TypeError,
             "samples.astype(numpy.int16)"),
            ("unsigned values", numpy.zeros(10, numpy.uint16), TypeError, "int16"),
            ("three dimensions", numpy.zeros((2, 2, 2), numpy.int16), ValueError,
             "interleaved"),
            ("odd value count", numpy.zeros(3, numpy.int16), ValueError, "whole instants"),
        ]
        for what, samples, error, phrase in cases:
            with self.subTest(what):
                with self.assertRaises(error) as caught:
                    mpenc.encode(samples)
                self.assertIn(phrase, str(caught.exception))


class OptionTest(unittest.TestCase):
    def test_values_a_c_int_cannot_hold_are_refused_with_the_value_given(self):
        cases = [
            ({"channels": 2 ** 32 + 2}, "channels 4294967298: allowed 1 and 2"),
            ({"sample_rate": 2 ** 40}, "sample_rate 1099511627776 Hz: allowed 32000"),
            ({"sample_rate": 44100.9}, "sample_rate 44100.9 Hz: allowed 32000"),
            ({"sample_rate": 48000.7}, "sample_rate 48000.7 Hz"),
            ({"bitrate": 192.5}, "bitrate 192.5 kbit/s"),
            ({"bitrate": -2 ** 31}, "bitrate -2147483648 kbit/s"),
            ({"layer": 2 ** 64 + 2}, "layer 18446744073709551618: allowed 1 and 2"),
            ({"emphasis": 2 ** 32 + 1}, "emphasis 4294967297"),
            ({"crc": 2 ** 32 + 1}, "crc 4294967297"),
        ]
        for options, phrase in cases:
            with self.subTest(options):
                with self.assertRaises(mpenc.MpencError) as caught:
                    mpenc.Encoder(**options)
                self.assertIn(phrase, str(caught.exception))
                self.assertIsInstance(caught.exception, ValueError)

    def test_options_are_taken_as_meant_or_refused_with_what_to_pass(self):
        pcm = tone(1200, 2)
        emphasis_bits = {"none": 0, "n": 0, "50/15": 1, "5": 1, "ccitt": 3, "CCITT": 3,
                         "c": 3, 0: 0, 1: 1, 3: 3}
        for value, bits in emphasis_bits.items():
            with self.subTest(emphasis=value):
                self.assertEqual(mpenc.encode(pcm, emphasis=value)[3] & 3, bits)
        expected = mpenc.encode(pcm, sample_rate=48000)
        self.assertEqual(mpenc.encode(pcm, sample_rate=48000.0), expected)
        self.assertEqual(mpenc.encode(pcm, sample_rate=numpy.int64(48000),
                                      crc=numpy.False_), expected)
        refusals = [
            ({"emphasis": "50/50"}, ValueError, "allowed 'none', '50/15' and 'ccitt'"),
            ({"emphasis": 2}, mpenc.MpencError, "reserved"),
            ({"sample_rate": "48000"}, TypeError, "pass a whole number"),
            ({"crc": "yes"}, TypeError, "crc 'yes': pass True or False"),
            ({"mode": "surround"}, ValueError, "allowed auto, stereo"),
            ({"encoding": "best"}, ValueError, "allowed reference, improved"),
        ]
        for options, error, phrase in refusals:
            with self.subTest(options):
                with self.assertRaises(error) as caught:
                    mpenc.Encoder(**options)
                self.assertIn(phrase, str(caught.exception))


class LifetimeTest(unittest.TestCase):
    def test_a_with_block_left_without_flush_does_not_lose_the_tail_silently(self):
        pcm = tone(2000, 2)
        with self.assertRaises(RuntimeError) as caught:
            with mpenc.Encoder() as encoder:
                encoder.encode(pcm)
        self.assertIn("flush()", str(caught.exception))
        self.assertTrue(encoder.closed)
        # What ends the block early is not hidden; close() abandons on purpose; no audio
        # has no tail.
        with self.assertRaises(ZeroDivisionError):
            with mpenc.Encoder() as encoder:
                encoder.encode(pcm)
                1 / 0
        with mpenc.Encoder() as encoder:
            encoder.encode(pcm)
            encoder.close()
        with mpenc.Encoder() as encoder:
            encoder.encode(b"")
        with mpenc.Encoder() as encoder:
            encoder.encode(pcm)
            self.assertTrue(encoder.flush())
        # An encoder collected unflushed says so.
        encoder = mpenc.Encoder()
        encoder.encode(pcm)
        with self.assertWarns(ResourceWarning):
            del encoder

    def test_threads_sharing_an_encoder_and_closing_it_mid_call_do_not_crash(self):
        script = r"""
import sys, threading
import mpenc
block = bytes(2 * 2 * 1152 * 8)
for run in range(10):
    encoder = mpenc.Encoder(sample_rate=48000, bitrate=256)
    out = []
    def work():
        for _ in range(20):
            out.append(encoder.encode(block))
    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads: t.start()
    for t in threads: t.join()
    stream = b"".join(out) + encoder.flush()
    expected = mpenc.encode(bytes(len(block) * 80), sample_rate=48000, bitrate=256)
    assert stream == expected, run  # silence: every frame alike, whatever the order
    encoder.close()

    # close() from another thread while encode() runs: the call finishes or is refused.
    encoder = mpenc.Encoder(sample_rate=48000, bitrate=256)
    refused = []
    def feed():
        try:
            while True:
                encoder.encode(block)
        except ValueError as error:
            refused.append(str(error))
    feeder = threading.Thread(target=feed)
    feeder.start()
    while encoder.frames < 16 * (run + 1):
        pass
    encoder.close()
    feeder.join()
    assert refused == ["the encoder is closed"], refused
print("ok")
"""
        done = run_python(script)
        self.assertEqual((done.returncode, done.stdout.strip()), (0, "ok"), done.stderr)


class EncodeFileTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(dir=os.environ.get("MPENC_TEST_DIR"))
        self.addCleanup(shutil.rmtree, self.folder)
        self.pcm = tone(3000, 2)
        self.stream = mpenc.encode(self.pcm)

    def path(self, name):
        return os.path.join(self.folder, name)

    def read(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()

    def test_a_file_is_replaced_whole_keeping_mode_links_and_other_names(self):
        with open(self.path("old.mp2"), "wb") as file:
            file.write(b"old contents")
        os.chmod(self.path("old.mp2"), 0o640)
        os.symlink("old.mp2", self.path("link.mp2"))
        self.assertEqual(mpenc.encode_file(self.path("link.mp2"), self.pcm), len(self.stream))
        self.assertTrue(os.path.islink(self.path("link.mp2")))
        self.assertEqual(self.read("old.mp2"), self.stream)
        self.assertEqual(os.stat(self.path("old.mp2")).st_mode & 0o777, 0o640)
        # A file of two names is overwritten in place, so that both show the new stream.
        os.link(self.path("old.mp2"), self.path("second.mp2"))
        mpenc.encode_file(self.path("second.mp2"), self.pcm[:1000])
        self.assertEqual(self.read("old.mp2"), mpenc.encode(self.pcm[:1000]))
        # A new file in a folder, and nothing else left there.
        mpenc.encode_file(self.path("new.mp2"), self.pcm)
        self.assertEqual(self.read("new.mp2"), self.stream)
        self.assertEqual(sorted(os.listdir(self.folder)),
                         ["link.mp2", "new.mp2", "old.mp2", "second.mp2"])
        with self.assertRaises(IsADirectoryError):
            mpenc.encode_file(self.folder, self.pcm)

    def test_a_failed_write_keeps_the_old_file_and_leaves_no_temporary(self):
        with open(self.path("kept.mp2"), "wb") as file:
            file.write(b"old contents")
        # A file-size limit below the stream is what a full disk looks like to the writer.
        script = r"""
import resource, signal, sys
import mpenc
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))
try:
    mpenc.encode_file(sys.argv[1], bytes(4 * 48000))
except OSError as error:
    print(error.errno)
"""
        done = run_python(script, self.path("kept.mp2"))
        self.assertEqual(done.stdout.strip(), str(errno.EFBIG), done.stderr)
        self.assertEqual(self.read("kept.mp2"), b"old contents")
        self.assertEqual(os.listdir(self.folder), ["kept.mp2"])
        with self.assertRaises(mpenc.MpencError):  # refused before any file is touched
            mpenc.encode_file(self.path("kept.mp2"), self.pcm, bitrate=200)
        self.assertEqual(self.read("kept.mp2"), b"old contents")

    def test_a_pipe_is_written_to_and_never_removed(self):
        fifo = self.path("pipe")
        os.mkfifo(fifo)
        received = []
        reader = threading.Thread(target=lambda: received.append(open(fifo, "rb").read()))
        reader.start()
        mpenc.encode_file(fifo, self.pcm)
        reader.join()
        self.assertEqual(received, [self.stream])
        # A reader that goes away fails the write, and the pipe stays. The reader opens the
        # pipe, which waits for the writer, reads one byte and leaves; the stream is longer
        # than the pipe holds, so the writer is still writing then, however slowly it runs.
        def read_one_byte_and_leave():
            reader = os.open(fifo, os.O_RDONLY)
            os.read(reader, 1)
            os.close(reader)
        leaver = threading.Thread(target=read_one_byte_and_leave, daemon=True)
        leaver.start()
        with self.assertRaises(BrokenPipeError):
            mpenc.encode_file(fifo, bytes(2 * 2 * 44100 * 10))
        leaver.join()
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertEqual(os.listdir(self.folder), ["pipe"])


def write_wav(path, rate, channels, seconds, width=2):
    """A WAV file of a two-pitch tone, loud up to its last sample."""
    instants = int(rate * seconds)
    values = array.array("h", (int(12000 * math.sin(2 * math.pi * (440 + 220 * c) * i / rate))
                               for i in range(instants) for c in range(channels)))
    if sys.byteorder == "big":
        values.byteswap()
    data = values.tobytes()
    if width == 3:  # the same values as 24-bit samples
        data = b"".join(b"\x00" + data[i:i + 2] for i in range(0, len(data), 2))
    with wave.open(path, "wb") as file:
        file.setnchannels(channels)
        file.setsampwidth(width)
        file.setframerate(rate)
        file.writeframes(data)


@unittest.skipIf(TOOL is None, "this build has no mpenc tool")
class CommandTest(unittest.TestCase):
    """python -m mpenc IN OUT writes the tool's bytes for a 16-bit WAV, or says why not."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(dir=os.environ.get("MPENC_TEST_DIR"))
        write_wav(os.path.join(cls.folder, "stereo.wav"), 44100, 2, 1.5)
        write_wav(os.path.join(cls.folder, "mono.wav"), 22050, 1, 1.0)
        write_wav(os.path.join(cls.folder, "wide.wav"), 48000, 2, 0.2, width=3)
        write_wav(os.path.join(cls.folder, "fast.wav"), 96000, 2, 0.2)
        write_wav(os.path.join(cls.folder, "empty.wav"), 48000, 2, 0)
        with open(os.path.join(cls.folder, "text.wav"), "w") as file:
            file.write("not audio")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def command(self, *args):
        return subprocess.run([sys.executable, "-m", "mpenc"] + list(args),
                              env=dict(os.environ, PYTHONPATH=MODULE_DIR), cwd=self.folder,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_the_tools_bytes_for_each_option_set(self):
        option_sets = [[], ["-b", "256k", "-p"], ["-l", "1", "--reference", "--copy"],
                       ["-m", "s"], ["-m", "d", "-e", "5", "--private", "--copyright"],
                       ["--encoding", "reference", "--emphasis", "ccitt"],
                       ["-b", "32", "--allow-nonstandard"]]
        for name in ("stereo.wav", "mono.wav"):
            for options in option_sets:
                with self.subTest(name, options=options):
                    tool = subprocess.run([TOOL, "-q", "-f"] + options +
                                          [name, "-o", "tool.mp2"], cwd=self.folder,
                                          stderr=subprocess.PIPE, text=True)
                    ours = self.command("-q", "-f", *options, name, "module.mp2")
                    self.assertEqual(ours.returncode, tool.returncode, ours.stderr)
                    if tool.returncode == 0:
                        with open(self.path("tool.mp2"), "rb") as a, \
                                open(self.path("module.mp2"), "rb") as b:
                            self.assertEqual(b.read(), a.read())

    def test_what_the_module_does_not_read_is_refused_with_a_reason(self):
        open(self.path("taken.mp2"), "wb").close()
        cases = [
            (["wide.wav", "x.mp2"], 1, "16-bit WAV only"),
            (["fast.wav", "x.mp2"], 1, "resampling is the mpenc tool's"),
            (["-m", "m", "stereo.wav", "x.mp2"], 1, "mixing down is the mpenc tool's"),
            (["text.wav", "x.mp2"], 1, "not a WAV file"),
            (["missing.wav", "x.mp2"], 1, "cannot open"),
            (["empty.wav", "x.mp2"], 1, "has no audio; nothing written"),
            (["stereo.wav", "taken.mp2"], 1, "exists; use --force"),
            (["stereo.wav", "x.wav"], 1, "name this one .mp2"),
            (["-b", "200", "stereo.wav", "x.mp2"], 1, "bitrate 200 kbit/s"),
            (["stereo.wav"], 2, "usage:"),
            (["-e", "7", "stereo.wav", "x.mp2"], 2, "invalid choice"),
        ]
        for args, code, phrase in cases:
            with self.subTest(args):
                done = self.command(*args)
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertIn(phrase, done.stderr)
        self.assertFalse(os.path.exists(self.path("x.mp2")))
        self.assertEqual(os.path.getsize(self.path("taken.mp2")), 0)


if __name__ == "__main__":
    unittest.main()
