"""The Python module over this build's library: every input kind, refusals, and streams that
the ffmpeg program decodes to every input sample. Run by CTest in the interpreter that has
NumPy, with the ffmpeg program found at configuration in MPENC_TEST_FFMPEG."""

import array
import math
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import mpenc  # noqa: E402
import numpy  # noqa: E402

FFMPEG = os.environ.get("MPENC_TEST_FFMPEG", "ffmpeg")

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


if __name__ == "__main__":
    unittest.main()
