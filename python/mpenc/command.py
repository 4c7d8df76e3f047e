"""The command line of `python -m mpenc`.

    python -m mpenc [options] IN OUT
    python -m mpenc batch --scheduler ADDRESS|local [tool options] -o OUTDIR INPUT...

The first form encodes one WAV file of 16-bit PCM samples through the library, with the tool's
option names and defaults, and writes the bytes the tool writes for the same input and options
(both read the same samples and give them to the same C interface). It reads WAV through
Python's `wave` module only: other formats, other sample widths, resampling and mixing down
are the tool's, and are refused with a message that says so. Exit status as the tool's: 0
done, 1 the file failed, 2 a usage error.
"""

from __future__ import annotations

import argparse
import array
import os
import sys
import wave
from typing import Optional, Sequence

from . import EMPHASES, Encoder, MpencError, _write_all, save

# What the tool takes for -m, by its short and long names.
MODE_NAMES = {"s": "stereo", "stereo": "stereo", "j": "joint", "joint": "joint",
              "d": "dual", "dual": "dual", "m": "mono", "mono": "mono"}
# Sampling rates the formats carry: MPEG-1, then MPEG-2 LSF.
RATES = (32000, 44100, 48000, 16000, 22050, 24000)
# Sampling instants read and encoded at a time.
BLOCK = 1152 * 32


def default_bitrate(layer: int, rate: int, channels: int) -> int:
    """The tool's default bitrate in kbit/s for the layer, rate and coded channels."""
    two = (384 if rate >= 32000 else 192) if layer == 1 else (192 if rate >= 32000 else 128)
    return two if channels == 2 else two // 2


def _bitrate(text: str) -> int:
    digits = text[:-1] if text[-1:] in ("k", "K") else text
    if not digits.isdigit():
        raise argparse.ArgumentTypeError("%r is not a bitrate in kbit/s (as 192 or 192k)" % text)
    return int(digits)


def add_stream_options(parser: argparse.ArgumentParser) -> None:
    """The tool's stream options, with its names and defaults."""
    parser.add_argument("-l", "--layer", type=int, choices=(1, 2), default=2)
    parser.add_argument("-b", "--bitrate", type=_bitrate, default=0,
                        help="kbit/s (default: the tool's for the layer, rate and channels)")
    parser.add_argument("-m", "--mode", choices=sorted(MODE_NAMES),
                        help="default: joint stereo for two channels, mono for one")
    parser.add_argument("-p", "--protect", "--crc", dest="crc", action="store_true")
    parser.add_argument("--copyright", action="store_true")
    parser.add_argument("--original", dest="original", action="store_true", default=True,
                        help="(default)")
    parser.add_argument("--copy", dest="original", action="store_false")
    parser.add_argument("--private", action="store_true")
    parser.add_argument("-e", "--deemphasis", "--emphasis", dest="emphasis", default="none",
                        choices=sorted(EMPHASES))
    parser.add_argument("--allow-nonstandard", action="store_true")
    parser.add_argument("--encoding", choices=("improved", "reference"), default="improved")
    parser.add_argument("--reference", dest="encoding", action="store_const", const="reference")


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m mpenc",
        usage="%(prog)s [options] IN OUT\n"
              "       %(prog)s batch --scheduler ADDRESS|local [tool options] -o OUTDIR "
              "INPUT...",
        description="Encodes a WAV file of 16-bit PCM samples to MPEG audio through the "
                    "library, as the mpenc tool does; other formats, resampling and mixing "
                    "down need the tool. `batch` encodes many files with the tool on a Dask "
                    "cluster (python -m mpenc batch --help).")
    parser.add_argument("input", metavar="IN")
    parser.add_argument("output", metavar="OUT")
    add_stream_options(parser)
    parser.add_argument("-f", "--force", action="store_true", help="overwrite OUT")
    parser.add_argument("-q", "--quiet", action="store_true")
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command line; returns the exit status."""
    args = list(sys.argv[1:] if argv is None else argv)
    if args[:1] == ["batch"]:
        from .batch import main as batch_main
        return batch_main(args[1:])
    return encode_wav(_parser().parse_args(args))


def _fail(message: str) -> int:
    print("mpenc: " + message, file=sys.stderr)
    return 1


def encode_wav(args: argparse.Namespace) -> int:
    """Encodes args.input to args.output; returns the exit status."""
    try:
        source = wave.open(args.input, "rb")
    except (wave.Error, EOFError) as error:
        return _fail("%s: not a WAV file of PCM samples that this module reads (%s); the "
                     "mpenc tool reads other formats" % (args.input, error))
    except OSError as error:
        return _fail("%s: cannot open: %s" % (args.input, error.strerror or error))
    with source:
        return _encode_source(args, source)


def _encode_source(args: argparse.Namespace, source: wave.Wave_read) -> int:
    name = args.input
    channels, rate = source.getnchannels(), source.getframerate()
    if source.getsampwidth() != 2:
        return _fail("%s: %d-bit samples; this module reads 16-bit WAV only, the mpenc tool "
                     "reads the others" % (name, 8 * source.getsampwidth()))
    if channels not in (1, 2):
        return _fail("%s: %d channels; mixing down is the mpenc tool's" % (name, channels))
    if rate not in RATES:
        return _fail("%s: %d Hz is not a rate MPEG audio carries; resampling is the mpenc "
                     "tool's" % (name, rate))
    mode = MODE_NAMES[args.mode] if args.mode else "auto"
    if mode == "mono" and channels == 2:
        return _fail("%s: two channels in mono: mixing down is the mpenc tool's" % name)
    coded = 1 if mode == "mono" or (mode == "auto" and channels == 1) else 2
    duplicate = coded == 2 and channels == 1  # mono input in a two-channel mode, as the tool
    if source.getnframes() == 0:
        return _fail("%s has no audio; nothing written" % name)
    if args.output.lower().endswith(".wav"):
        return _fail("%s: an output named .wav is MPEG audio in a RIFF/WAVE file, which the "
                     "mpenc tool writes; name this one .mp2" % args.output)
    if os.path.lexists(args.output) and not args.force:
        return _fail("%s exists; use --force to overwrite it" % args.output)
    if os.path.exists(args.output) and os.path.samefile(args.input, args.output):
        return _fail("%s is the input; give another output name" % args.output)
    try:
        encoder = Encoder(sample_rate=rate, channels=coded, layer=args.layer, mode=mode,
                          bitrate=args.bitrate or default_bitrate(args.layer, rate, coded),
                          crc=args.crc, private=args.private, copyright=args.copyright,
                          original=args.original, emphasis=args.emphasis,
                          allow_nonstandard=args.allow_nonstandard, encoding=args.encoding)
    except MpencError as error:
        return _fail("%s: %s" % (name, error))

    def produce(fd: int) -> None:
        while True:
            block = source.readframes(BLOCK)
            if not block:
                break
            pcm = array.array("h", block)
            if sys.byteorder == "big":
                pcm.byteswap()  # WAV holds little-endian samples
            if duplicate:
                both = array.array("h", bytes(2 * len(block)))
                both[0::2] = pcm
                both[1::2] = pcm
                pcm = both
            _write_all(fd, encoder.encode(pcm))
        _write_all(fd, encoder.flush())

    with encoder:
        try:
            save(args.output, produce)
        except (OSError, wave.Error, EOFError) as error:
            encoder.close()
            return _fail("%s: %s" % (args.output, getattr(error, "strerror", None) or error))
        frames = encoder.frames
    if not args.quiet:
        print("mpenc: %s -> %s: %d frames" % (name, args.output, frames), file=sys.stderr)
    return 0
