"""PEAQ grades of mpenc's reference and improved modes beside twolame, on real recordings.

Run through bench/quality, which installs the encoders and the recordings and builds mpenc.
Each item of the corpus is brought to each configuration's rate and channel count (sox), then
encoded by mpenc in both modes (bench_quality_encode) and by twolame with its default model
and with -P 2, decoded by ffmpeg, and graded with PEAQ's basic model (GstPEAQ's peaq tool):
Objective Difference Grade, 0 imperceptible down to -4 very annoying; identical signals score
about +0.2 and differences under 0.1 are noise. Before grading, the decoded signal is aligned
to the encoder's input by cross-correlation, both are cut to their common length and both are
resampled to 48 kHz, the one rate PEAQ is defined at. A measurement, never a test.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import wave

import numpy as np

from corpus import (HALVES, HELDOUT, QUALITY_CORPUS, QUALITY_NAMES, TUNING, build_quality_corpus,
                    half_of, run_quiet, to_wav)

RATES = {"48k": 48000, "44k": 44100, "32k": 32000, "24k": 24000, "22k": 22050, "16k": 16000}
# kbit/s of Layer II by MPEG-1 (32 to 48 kHz) or MPEG-2 (16 to 24 kHz), and of Layer I.
LAYER2_KBPS = {True: (32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384),
               False: (8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160)}
LAYER1_KBPS = {True: (32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448),
               False: (32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256)}
# The bitrate ladders, each rung at its useful rates: "44k-s" is 44.1 kHz stereo (joint stereo
# for every encoder), "22k-m" 22.05 kHz mono. MPEG-1 Layer II has no stereo below 64 kbit/s
# (nor at 80) and no mono above 192.
LADDERS = {
    "44k-s": (96, 112, 128, 160, 192, 224, 256, 320, 384),
    "48k-s": (96, 112, 128, 160, 192, 224, 256, 320, 384),
    "32k-s": (64, 96, 112, 128, 160, 192, 224, 256),
    "24k-s": (48, 56, 64, 80, 96, 112, 128, 144, 160),
    "22k-s": (48, 56, 64, 80, 96, 112, 128, 144, 160),
    "16k-s": (32, 40, 48, 56, 64, 80, 96),
    "24k-m": (24, 32, 40, 48, 56, 64, 80, 96),
    "22k-m": (24, 32, 40, 48, 56, 64, 80, 96),
    "16k-m": (16, 24, 32, 40, 48, 56, 64),
    "44k-m": (48, 56, 64, 80, 96, 112, 128, 160, 192),
}
# Improved at the first configuration against twolame at the second: the same grade for fewer
# bits is what a multiplex pays for.
EFFICIENCY = [("44k-s-160", "44k-s-192"), ("44k-s-128", "44k-s-160")]
# Named sets of configurations for --ladder, beside the ladders' own names.
SETS = {
    "headline": ["44k-s-128", "44k-s-160", "44k-s-192", "22k-s-128", "24k-s-96"],
    "classic": ["44k-s-128", "44k-s-192", "44k-s-256", "48k-s-128", "48k-s-192", "48k-s-256",
                "44k-m-64", "44k-m-96", "24k-s-64", "24k-s-96", "22k-m-48", "22k-m-64"],
    # What the ladder of the quality goals spans (44k-m beside it is graded on request).
    "all": [f"{g}-{k}" for g in LADDERS if g != "44k-m" for k in LADDERS[g]],
}
# A fall of more than this from one rung to the next is reported.
RUNG_FALL = 0.03
# An item more than this below twolame at the higher bitrate fails the efficiency goal.
EFFICIENCY_MARGIN = 0.10


def parse_config(name, layer=2):
    """(rate, channels, kbit/s) of a configuration name such as 44k-s-192, or None."""
    m = re.fullmatch(r"(48|44|32|24|22|16)k-([sm])-([0-9]+)", name)
    if not m:
        return None
    rate, channels, kbps = RATES[m[1] + "k"], 2 if m[2] == "s" else 1, int(m[3])
    mpeg1 = rate >= 32000
    if kbps not in (LAYER1_KBPS if layer == 1 else LAYER2_KBPS)[mpeg1]:
        return None
    if layer == 2 and mpeg1 and (kbps in (32, 48, 56, 80) if channels == 2 else kbps > 192):
        return None
    return rate, channels, kbps


def ladder_of(config):
    """The ladder a configuration is a rung of ("44k-s") and its bitrate."""
    group, kbps = config.rsplit("-", 1)
    return group, int(kbps)


def choose_configs(ladder, configs, layer):
    """The configurations of --ladder (sets and ladders) and --configs, each once, by ladder
    then bitrate. Exits on a name it does not know."""
    names = []
    for word in (ladder or "").split(","):
        if not word:
            continue
        if word in SETS:
            names += SETS[word]
        elif word in LADDERS:
            names += [f"{word}-{k}" for k in LADDERS[word]]
        else:
            sys.exit(f"quality: unknown ladder or set {word} (of: "
                     f"{', '.join(list(SETS) + list(LADDERS))})")
    names += [c for c in (configs or "").split(",") if c]
    if not names:
        names = SETS["headline"]
    out = []
    for c in names:
        if parse_config(c, layer) is None:
            sys.exit(f"quality: unknown configuration {c} for Layer {'I' * layer} (a rate of "
                     f"{', '.join(RATES)}, s or m, and a bitrate of that layer, e.g. 44k-s-192)")
        if c not in out:
            out.append(c)
    order = list(RATES)
    return sorted(out, key=lambda c: (order.index(c[:3]), "sm".index(c[4]), ladder_of(c)[1]))


ENCODERS = ["reference", "improved", "twolame", "twolame-P2"]
# What a run grades unless --encoders says otherwise: -P 2 is graded on request.
DEFAULT_ENCODERS = ["reference", "improved", "twolame"]
# No encoder installed here beside mpenc writes Layer I: its table sets the modes side by side.
LAYER1_ENCODERS = ["reference", "improved"]
PEER = "twolame"
MAX_LAG_S = 0.5
# A grade takes seconds; a peaq process past this is taken as hung and run once more.
PEAQ_TIMEOUT_S = 300
PEAQ_ATTEMPTS = 2


def find_peaq():
    peaq = os.environ.get("PEAQ_BIN") or shutil.which("peaq")
    if peaq and os.access(peaq, os.X_OK):
        return peaq
    shared = os.path.join(ROOT, "..", "shared", "tools", "peaq", "build-peaq.sh")
    hint = (f"  {os.path.normpath(shared)} builds it (it needs a git copy of HSU-ANT/gstpeaq)"
            if os.path.exists(shared) else
            "  build GstPEAQ (the public project HSU-ANT/gstpeaq) and install its peaq tool")
    sys.exit("quality: the PEAQ tool `peaq` is not on PATH (nor in PEAQ_BIN).\n" + hint +
             ",\n  then put its peaq on PATH or set PEAQ_BIN to it.")


def peaq_environment(peaq):
    env = dict(os.environ, LC_ALL="C")
    if not env.get("GST_PLUGIN_PATH"):
        here = os.path.dirname(os.path.realpath(peaq))
        for d in (os.path.join(here, "..", "lib", "gstreamer-1.0"), os.path.join(here, ".libs"),
                  here):
            if os.path.exists(os.path.join(d, "libgstpeaq.so")):
                env["GST_PLUGIN_PATH"] = os.path.abspath(d)
                break
    return env


def read_wav(path):
    with wave.open(path, "rb") as w:
        channels, rate, frames = w.getnchannels(), w.getframerate(), w.getnframes()
        data = np.frombuffer(w.readframes(frames), dtype="<i2").astype(np.float64) / 32768.0
    return data.reshape(-1, channels), rate


def write_float_wav(path, x, rate):
    """x: float array (frames, channels), written as 32-bit float through sox."""
    raw = path + ".f32"
    np.ascontiguousarray(x, dtype="<f4").tofile(raw)
    run_quiet(["sox", "-R", "-t", "f32", "-r", str(rate), "-c", str(x.shape[1]), raw,
               "-e", "floating-point", "-b", "32", path, "rate", "-v", "48000"])
    os.remove(raw)


def lag_of(ref, test, rate):
    """Lag d (|d| <= MAX_LAG_S) at which test[i + d] matches ref[i] best, from the
    cross-correlation of the channel sums."""
    a, b = ref.sum(axis=1), test.sum(axis=1)
    size = 1 << int(np.ceil(np.log2(len(a) + len(b))))
    corr = np.fft.irfft(np.fft.rfft(b, size) * np.conj(np.fft.rfft(a, size)), size)
    max_lag = min(int(MAX_LAG_S * rate), len(a) - 1, len(b) - 1)
    lags = np.concatenate([np.arange(0, max_lag + 1), np.arange(-max_lag, 0)])
    values = np.concatenate([corr[: max_lag + 1], corr[size - max_lag:]])
    return int(lags[np.argmax(values)])


def encode_cmd(encoder, rate, channels, kbps, wav, raw, out):
    mode = "j" if channels == 2 else "m"
    if encoder in ("reference", "improved"):
        cmd = [ENCODE_BIN, f"--rate={rate}", f"--channels={channels}", f"--layer={LAYER}",
               f"--bitrate={kbps}", f"--mode={mode}"]
        return cmd + (["--improved"] if encoder == "improved" else []) + [raw, out]
    extra = ["-P", "2"] if encoder == "twolame-P2" else []
    return ["twolame", "--quiet", "-b", str(kbps), "-m", mode] + extra + [wav, out]


def grade(job):
    """One encode, decode and PEAQ grade. Returns (config, item, encoder, odg, lost frames)."""
    config, item, encoder, wav, raw, work, peaq = job
    rate, channels, kbps = parse_config(config, LAYER)
    stem = os.path.join(work, f"{config}-{item}-{encoder}")
    run_quiet(encode_cmd(encoder, rate, channels, kbps, wav, raw, stem + ".mp2"))
    # A stream graded before (same bytes, same input) keeps its grade: only the streams a
    # change touches are graded again.
    key = digest(stem + ".mp2") + "-" + digest(wav)
    if key in CACHE:
        return config, item, encoder, CACHE[key][0], CACHE[key][1], key
    # Frames in the stream against frames ffmpeg's raw demuxer decodes.
    frames = count_frames(stem + ".mp2")
    proc = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "mp3", "-i",
                           stem + ".mp2", "-f", "s16le", "-ac", str(channels), "-"],
                          check=True, capture_output=True)
    decoded = np.frombuffer(proc.stdout, dtype="<i2").astype(np.float64) / 32768.0
    decoded = decoded.reshape(-1, channels)
    lost = frames - len(decoded) // (384 if LAYER == 1 else 1152)
    ref, _ = read_wav(wav)
    lag = lag_of(ref, decoded, rate)
    if lag >= 0:
        test = decoded[lag:]
    else:
        test, ref = decoded, ref[-lag:]
    n = min(len(ref), len(test))
    write_float_wav(stem + "-ref.wav", ref[:n], rate)
    write_float_wav(stem + "-test.wav", test[:n], rate)
    for attempt in range(PEAQ_ATTEMPTS):
        try:
            out = subprocess.run([peaq, "--basic", stem + "-ref.wav", stem + "-test.wav"],
                                 capture_output=True, text=True, env=PEAQ_ENV,
                                 timeout=PEAQ_TIMEOUT_S)
            break
        except subprocess.TimeoutExpired:
            if attempt + 1 == PEAQ_ATTEMPTS:
                raise RuntimeError(f"peaq did not finish on {stem} in {PEAQ_TIMEOUT_S} s, "
                                   f"{PEAQ_ATTEMPTS} times")
    for f in (stem + "-ref.wav", stem + "-test.wav"):
        os.remove(f)
    m = re.findall(r"^Objective Difference Grade:\s*(-?[0-9.]+)", out.stdout, re.M)
    if out.returncode != 0 or not m:
        raise RuntimeError(f"peaq failed on {stem}: {out.stdout.strip()} {out.stderr.strip()}")
    return config, item, encoder, float(m[-1]), lost, key


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def count_frames(path):
    """Frames of a constant-bitrate Layer I or II stream, walked by their headers."""
    data = open(path, "rb").read()
    rates = {(1, 0): 44100, (1, 1): 48000, (1, 2): 32000, (0, 0): 22050, (0, 1): 24000,
             (0, 2): 16000}
    # kbit/s by (MPEG-1 or not, layer bits: 3 is Layer I, 2 Layer II) and bitrate index
    kbps = {(1, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
            (0, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
            (1, 3): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
            (0, 3): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256]}
    pos, frames = 0, 0
    while pos + 4 <= len(data):
        h = int.from_bytes(data[pos:pos + 4], "big")
        if h >> 21 != 0x7FF:
            break
        version = (h >> 19) & 1
        layer_bits = (h >> 17) & 3
        rate = rates[(version, (h >> 10) & 3)]
        bitrate = kbps[(version, layer_bits)][(h >> 12) & 15]
        padding = (h >> 9) & 1
        if layer_bits == 3:  # Layer I: slots of 4 bytes
            pos += 4 * (12000 * bitrate // rate + padding)
        else:
            pos += 144000 * bitrate // rate + padding
        frames += 1
    return frames


def prepare(items, configs, work, jobs):
    """Each item at each configuration's rate and channel count: WAV for twolame and the
    grading, raw PCM for bench_quality_encode. Returns {(config, item): (wav, raw)}."""
    out, todo = {}, {}
    for config in configs:
        rate, channels, _ = parse_config(config, LAYER)
        for name, _, path in items:
            wav = os.path.join(work, f"in-{rate}-{channels}-{name}.wav")
            out[(config, name)] = (wav, wav[:-4] + ".raw")
            todo[wav] = (path, rate, channels)

    def convert(wav):
        path, rate, channels = todo[wav]
        raw = wav[:-4] + ".raw"
        if os.path.exists(raw):
            return
        # -R seeds sox's dither: the same input every run, so that the cache holds and two
        # runs differ only where the streams do.
        remix = ["remix", "-"] if channels == 1 else []
        run_quiet(["sox", "-R", path, "-b", "16", wav] + remix +
                  ["rate", "-v", str(rate), "dither", "-s"])
        run_quiet(["sox", "-R", wav, "-t", "raw", "-e", "signed", "-b", "16", "-L", raw])

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(convert, todo))
    return out


def title(config):
    rate, channels, kbps = parse_config(config, LAYER)
    return f"{rate / 1000:g} kHz {'stereo' if channels == 2 else 'mono'} {kbps} kbit/s"


def halves_of(items):
    """[(half, [names])] in the corpus's order: tuning, held-out, then items given from
    outside."""
    out = []
    for half in list(HALVES) + [None]:
        names = [n for n, h, _ in items if h == half]
        if names:
            out.append((half, names))
    return out


HALF_TITLE = {TUNING: "tuning half", HELDOUT: "held-out half", None: "given items"}
NAN = float("nan")


def odg(results, config, item, encoder):
    return results.get((config, item, encoder), (NAN, 0))[0]


def differences(encoders):
    """Columns of differences between encoders a table shows: (head, minuend, subtrahend)."""
    out = []
    if "reference" in encoders and PEER in encoders:
        out.append(("ref-tl", "reference", PEER))
    if "improved" in encoders and PEER in encoders:
        out.append(("d", "improved", PEER))
    if "improved" in encoders and "reference" in encoders:
        out.append(("r", "improved", "reference"))
    return out


def worst(values):
    """(value, item) of the lowest value of {item: value}."""
    item = min(values, key=lambda k: values[k])
    return values[item], item


def print_tables(results, items, configs, encoders):
    diffs = differences(encoders)
    legend = {"ref-tl": "reference - twolame", "d": "improved - twolame",
              "r": "improved - reference"}
    print(f"PEAQ basic-model ODG per item (0 imperceptible .. -4 very annoying), Layer "
          f"{'I' * LAYER}, joint stereo or mono; " +
          ", ".join(f"{h} = {legend[h]}" for h, _, _ in diffs) +
          "; * frames ffmpeg dropped")
    groups = halves_of(items)
    for config in configs:
        print()
        print(title(config))
        print(f"  {'item':<9}" + "".join(f" {e:>10}" for e in encoders) +
              "".join(f" {h:>7}" for h, _, _ in diffs))
        for half, names in groups:
            print(f"  -- {HALF_TITLE[half]}")
            for name in names:
                row = [results.get((config, name, e), (NAN, 0)) for e in encoders]
                line = f"  {name:<9}" + "".join(f" {v[0]:>9.3f}{'*' if v[1] else ' '}"
                                                for v in row)
                for _, a, b in diffs:
                    d = odg(results, config, name, a) - odg(results, config, name, b)
                    line += f" {d:>+7.3f}"
                print(line)
            line = f"  {'mean':<9}" + "".join(
                f" {np.mean([odg(results, config, n, e) for n in names]):>9.3f} "
                for e in encoders)
            for _, a, b in diffs:
                d = np.mean([odg(results, config, n, a) - odg(results, config, n, b)
                             for n in names])
                line += f" {d:>+7.3f}"
            print(line)
    print_summary(results, groups, configs, diffs)
    print_rung_falls(results, groups, configs, encoders)
    print_efficiency(results, groups, configs, encoders)
    print_lost(results)


def print_summary(results, groups, configs, diffs):
    for half, names in groups:
        print()
        print(f"summary, {HALF_TITLE[half]} ({len(names)} items): mean, worst item and items "
              "at or above, of each difference")
        for config in configs:
            line = f"  {config:<10}"
            for head, a, b in diffs:
                values = {n: odg(results, config, n, a) - odg(results, config, n, b)
                          for n in names}
                low, item = worst(values)
                above = sum(v >= 0 for v in values.values())
                line += (f"  {head} {np.mean(list(values.values())):>+6.3f} worst {low:>+6.3f} "
                         f"{item:<9} {above:>2}/{len(names)}")
            print(line)


def print_rung_falls(results, groups, configs, encoders):
    """Every item whose grade falls by more than RUNG_FALL from one rung of a ladder to the
    next one graded: more bits that sound worse."""
    ladders = {}
    for c in configs:
        group, kbps = ladder_of(c)
        ladders.setdefault(group, []).append((kbps, c))
    ladders = {g: sorted(r) for g, r in ladders.items() if len(r) > 1}
    if not ladders:
        return
    for half, names in groups:
        print()
        print(f"falls up the ladder, {HALF_TITLE[half]}: items graded more than {RUNG_FALL} "
              "lower at the next rung")
        counts = {}
        for group, rungs in ladders.items():
            for encoder in encoders:
                counts[(group, encoder)] = 0
                for name in names:
                    for (k0, c0), (k1, c1) in zip(rungs, rungs[1:]):
                        g0, g1 = odg(results, c0, name, encoder), odg(results, c1, name, encoder)
                        if g1 < g0 - RUNG_FALL:
                            counts[(group, encoder)] += 1
                            print(f"  {group:<6} {encoder:<10} {name:<9} {k0:>3} -> {k1:>3} "
                                  f"kbit/s: {g0:>6.3f} -> {g1:>6.3f} ({g1 - g0:+.3f})")
        if not any(counts.values()):
            print("  none")
            continue
        print(f"  falls by ladder ({', '.join(encoders)}):")
        for group in ladders:
            print(f"    {group:<6}" + "".join(f" {counts[(group, e)]:>4}" for e in encoders))


def print_efficiency(results, groups, configs, encoders):
    pairs = [(low, high) for low, high in EFFICIENCY if low in configs and high in configs]
    if not pairs or "improved" not in encoders or PEER not in encoders:
        return
    for half, names in groups:
        print()
        print(f"efficiency, {HALF_TITLE[half]}: improved at the lower bitrate - twolame at the "
              f"higher (mean, worst item, items more than {EFFICIENCY_MARGIN} below)")
        for low, high in pairs:
            values = {n: odg(results, low, n, "improved") - odg(results, high, n, PEER)
                      for n in names}
            value, item = worst(values)
            below = sorted(n for n, v in values.items() if v < -EFFICIENCY_MARGIN)
            print(f"  improved {ladder_of(low)[1]} vs twolame {ladder_of(high)[1]} "
                  f"({ladder_of(low)[0]}): mean {np.mean(list(values.values())):>+6.3f} worst "
                  f"{value:>+6.3f} {item}; {len(below)} below: {', '.join(below) or '-'}")


def print_lost(results):
    """Streams of which ffmpeg's raw demuxer decoded fewer frames than they hold, by
    configuration and encoder."""
    lost = {}
    for (c, n, e), v in sorted(results.items()):
        if v[1]:
            lost.setdefault((c, e), []).append(f"{n} {v[1]}")
    print()
    if lost:
        print("* frames ffmpeg's raw demuxer dropped (stream frames against decoded ones):")
        for (c, e), entries in sorted(lost.items()):
            print(f"  {c} {e}: {len(entries)} streams ({', '.join(entries)})")
    else:
        print("ffmpeg decoded every frame of every stream.")


def main():
    global ROOT, PEAQ_ENV, LAYER
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n")[0],
        epilog="ladders: " + ", ".join(f"{g} ({', '.join(map(str, k))})"
                                       for g, k in LADDERS.items()) +
        "; sets: " + "; ".join(f"{n}: {', '.join(c) if n != 'all' else 'every ladder but 44k-m'}"
                               for n, c in SETS.items()) +
        ". Without --ladder and --configs: the headline set.")
    parser.add_argument("--root", required=True)
    parser.add_argument("--seconds", type=float, default=15.0,
                        help="seconds of each item at most (10 to 20)")
    parser.add_argument("--wav-dir", help="grade these WAV files instead of the built corpus")
    parser.add_argument("--ladder", help="comma-separated ladders and sets of configurations "
                        "(see below)")
    parser.add_argument("--configs", help="comma-separated configurations, such as 44k-s-192 "
                        "(rate, s or m, kbit/s), besides those of --ladder")
    parser.add_argument("--items", help="comma-separated item names to keep")
    parser.add_argument("--half", choices=("tuning", "heldout", "both"), default="both",
                        help="the half of the corpus to grade (both by default)")
    parser.add_argument("--encoders", help="comma-separated, of: " + ", ".join(ENCODERS) +
                        f" (default {','.join(DEFAULT_ENCODERS)}; Layer I: "
                        f"{','.join(LAYER1_ENCODERS)})")
    parser.add_argument("-j", "--jobs", type=int, default=min(4, os.cpu_count() or 1),
                        help="grades at once (default 4 at most: the machine is shared)")
    parser.add_argument("--keep", help="keep inputs and streams in this folder")
    parser.add_argument("--encode-bin", help="bench_quality_encode to run (by default the "
                        "one of build/release), to grade another build of mpenc")
    parser.add_argument("--cache", help="JSON file of grades by stream and input, read and "
                        "updated, so that unchanged streams are not graded again")
    parser.add_argument("--layer", type=int, choices=(1, 2), default=2,
                        help="Layer I sets mpenc's two modes side by side (nothing else "
                        "installed here writes it); Layer II grades twolame beside them")
    parser.add_argument("--list", action="store_true",
                        help="print the corpus (name, half, kind) and exit")
    args = parser.parse_args()
    if args.list:
        for name, half, kind, _ in QUALITY_CORPUS:
            print(f"{name:<9} {half:<8} {kind}")
        return
    ROOT = args.root
    LAYER = args.layer
    if args.jobs < 1:
        sys.exit("quality: --jobs must be at least 1")
    if args.encoders:
        encoders = [e for e in args.encoders.split(",") if e]
        allowed = LAYER1_ENCODERS if LAYER == 1 else ENCODERS
        for e in encoders:
            if e not in allowed:
                sys.exit(f"quality: unknown encoder {e} for Layer {'I' * LAYER} (of: "
                         f"{', '.join(allowed)})")
    else:
        encoders = LAYER1_ENCODERS if LAYER == 1 else DEFAULT_ENCODERS
    configs = choose_configs(args.ladder, args.configs, LAYER)
    encode_bin = os.path.abspath(args.encode_bin or
                                 os.path.join(ROOT, "build/release/bench/bench_quality_encode"))
    peaq = find_peaq()
    PEAQ_ENV = peaq_environment(peaq)
    work = args.keep or tempfile.mkdtemp(prefix="mpenc-quality-")
    os.makedirs(work, exist_ok=True)
    try:
        if args.wav_dir:
            names = sorted(f for f in os.listdir(args.wav_dir) if f.lower().endswith(".wav"))
            if not names:
                sys.exit(f"quality: no .wav files in {args.wav_dir}")
            items = []
            for name in names:
                dst = os.path.join(work, "given-" + name)
                to_wav(os.path.join(args.wav_dir, name), dst, 44100, args.seconds)
                items.append((os.path.splitext(name)[0][:9], None, dst))
        else:
            wanted = set(QUALITY_NAMES)
            if args.items:
                wanted = set(args.items.split(","))
                unknown = sorted(wanted - set(QUALITY_NAMES))
                if unknown:
                    sys.exit(f"quality: unknown items {', '.join(unknown)} (of: "
                             f"{', '.join(QUALITY_NAMES)})")
            if args.half != "both":
                wanted = {n for n in wanted if half_of(n) == args.half}
            items = build_quality_corpus(work, args.seconds, wanted, args.jobs)
        if args.items and args.wav_dir:
            keep = set(args.items.split(","))
            items = [i for i in items if i[0] in keep]
        if not items:
            sys.exit("quality: no items to grade")
        inputs = prepare(items, configs, work, args.jobs)
        jobs = [(c, n, e, *inputs[(c, n)], work, peaq) for c in configs for n, _, _ in items
                for e in encoders]
        print(f"quality: {len(items)} items ({', '.join(n for n, _, _ in items)}), "
              f"{len(configs)} configurations ({', '.join(configs)}), {len(jobs)} grades on "
              f"{args.jobs} processes", file=sys.stderr, flush=True)
        cache = {}
        if args.cache and os.path.exists(args.cache):
            with open(args.cache) as f:
                cache = json.load(f)
        results = {}
        with concurrent.futures.ProcessPoolExecutor(
                args.jobs, initializer=_init,
                initargs=(ROOT, PEAQ_ENV, cache, encode_bin, LAYER)) as pool:
            futures = [pool.submit(grade, job) for job in jobs]
            for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
                config, item, encoder, grade_, lost, key = future.result()
                results[(config, item, encoder)] = (grade_, lost)
                cache[key] = (grade_, lost)
                if done % 50 == 0 or done == len(jobs):
                    print(f"  {done} of {len(jobs)} graded", file=sys.stderr, flush=True)
        if args.cache:
            with open(args.cache, "w") as f:
                json.dump(cache, f)
        print_tables(results, items, configs, encoders)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def _init(root, env, cache, encode_bin, layer):
    global ROOT, PEAQ_ENV, CACHE, ENCODE_BIN, LAYER
    ROOT, PEAQ_ENV, CACHE, ENCODE_BIN, LAYER = root, env, cache, encode_bin, layer


ROOT = "."
PEAQ_ENV = dict(os.environ)
CACHE = {}
ENCODE_BIN = ""
LAYER = 2

if __name__ == "__main__":
    main()
