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

from corpus import build_quality_corpus, run_quiet, to_wav

# name: (rate, channels, kbit/s)
CONFIGS = {
    "44k-s-128": (44100, 2, 128), "44k-s-192": (44100, 2, 192), "44k-s-256": (44100, 2, 256),
    "48k-s-128": (48000, 2, 128), "48k-s-192": (48000, 2, 192), "48k-s-256": (48000, 2, 256),
    "44k-m-64": (44100, 1, 64), "44k-m-96": (44100, 1, 96),
    "24k-s-64": (24000, 2, 64), "24k-s-96": (24000, 2, 96),
    "22k-m-48": (22050, 1, 48), "22k-m-64": (22050, 1, 64),
}
ENCODERS = ["reference", "improved", "twolame", "twolame-P2"]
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
    rate, channels, kbps = CONFIGS[config]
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


def prepare(items, configs, work):
    """Each item at each configuration's rate and channel count: WAV for twolame and the
    grading, raw PCM for bench_quality_encode. Returns {(config, item): (wav, raw)}."""
    out = {}
    for config in configs:
        rate, channels, _ = CONFIGS[config]
        for name, path in items:
            wav = os.path.join(work, f"in-{rate}-{channels}-{name}.wav")
            raw = wav[:-4] + ".raw"
            if not os.path.exists(raw):
                # -R seeds sox's dither: the same input every run, so that the cache holds
                # and two runs differ only where the streams do.
                remix = ["remix", "-"] if channels == 1 else []
                run_quiet(["sox", "-R", path, "-b", "16", wav] + remix +
                          ["rate", "-v", str(rate), "dither", "-s"])
                run_quiet(["sox", "-R", wav, "-t", "raw", "-e", "signed", "-b", "16", "-L", raw])
            out[(config, name)] = (wav, raw)
    return out


def print_heading(config, encoders, differences):
    """A configuration's title and the column heads: one per encoder, then the differences."""
    rate, channels, kbps = CONFIGS[config]
    print()
    print(f"{rate / 1000:g} kHz {'stereo' if channels == 2 else 'mono'} {kbps} kbit/s")
    print(f"  {'item':<8}" + "".join(f" {e:>10}" for e in encoders) +
          "".join(f" {d:>7}" for d in differences))


def print_layer1_tables(results, items, configs):
    print("PEAQ basic-model ODG per item (0 imperceptible .. -4 very annoying), Layer I, "
          "joint stereo or mono; r = improved - reference")
    summary = []
    for config in configs:
        print_heading(config, LAYER1_ENCODERS, ["r"])
        rdiffs = []
        for name, _ in items:
            row = {e: results[(config, name, e)] for e in LAYER1_ENCODERS}
            rdiffs.append(row["improved"][0] - row["reference"][0])
            print(f"  {name:<8}" + "".join(f" {row[e][0]:>9.3f}{'*' if row[e][1] else ' '}"
                                            for e in LAYER1_ENCODERS) + f" {rdiffs[-1]:>+7.3f}")
        means = [np.mean([results[(config, n, e)][0] for n, _ in items])
                 for e in LAYER1_ENCODERS]
        print(f"  {'mean':<8}" + "".join(f" {m:>9.3f} " for m in means) +
              f" {np.mean(rdiffs):>+7.3f}")
        summary.append((config, np.mean(rdiffs), min(rdiffs), sum(x >= 0 for x in rdiffs)))
    print()
    print("summary: improved against the reference (mean, worst, items at or above)")
    for config, mean, worst, above in summary:
        print(f"  {config:<10} r mean {mean:>+6.3f} worst {worst:>+6.3f} at/above "
              f"{above}/{len(items)}")
    print_lost(results)


def print_tables(results, items, configs):
    print("PEAQ basic-model ODG per item (0 imperceptible .. -4 very annoying), Layer II, "
          "joint stereo or mono; d = improved - twolame, r = improved - reference")
    summary = []
    for config in configs:
        print_heading(config, ENCODERS, ["ref-tl", "d", "r"])
        diffs, rdiffs, refdiffs = [], [], []
        for name, _ in items:
            row = [results.get((config, name, e), (float("nan"), 0)) for e in ENCODERS]
            odg = dict(zip(ENCODERS, (v[0] for v in row)))
            lost = ["*" if v[1] else " " for v in row]
            d = odg["improved"] - odg[PEER]
            r = odg["improved"] - odg["reference"]
            diffs.append(d)
            rdiffs.append(r)
            refdiffs.append(odg["reference"] - odg[PEER])
            print(f"  {name:<8}" + "".join(f" {odg[e]:>9.3f}{l}" for e, l in zip(ENCODERS, lost))
                  + f" {refdiffs[-1]:>+7.3f} {d:>+7.3f} {r:>+7.3f}")
        means = [np.mean([results[(config, n, e)][0] for n, _ in items]) for e in ENCODERS]
        print(f"  {'mean':<8}" + "".join(f" {m:>9.3f} " for m in means) +
              f" {np.mean(refdiffs):>+7.3f} {np.mean(diffs):>+7.3f} {np.mean(rdiffs):>+7.3f}")
        summary.append((config, np.mean(diffs), min(diffs), sum(x >= 0 for x in diffs),
                        min(rdiffs), np.mean(refdiffs)))
    print()
    print("summary: improved against twolame (mean, worst, items at or above) and against the "
          "reference (worst); reference against twolame (mean)")
    for config, mean, worst, above, rworst, refmean in summary:
        print(f"  {config:<10} d mean {mean:>+6.3f} worst {worst:>+6.3f} "
              f"at/above {above}/{len(items)}   r worst {rworst:>+6.3f}   ref-tl mean "
              f"{refmean:>+6.3f}")
    print_lost(results)


def print_lost(results):
    lost = sorted({(c, n, e) for (c, n, e), v in results.items() if v[1]})
    print()
    if lost:
        print("* frames ffmpeg's raw demuxer dropped (stream frames against decoded ones):")
        for c, n, e in lost:
            print(f"  {c} {n} {e}: {results[(c, n, e)][1]}")
    else:
        print("ffmpeg decoded every frame of every stream.")


def main():
    global ROOT, PEAQ_ENV
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--seconds", type=float, default=15.0,
                        help="seconds of each item at most (10 to 30)")
    parser.add_argument("--wav-dir", help="grade these WAV files instead of the built corpus")
    parser.add_argument("--configs", default=",".join(CONFIGS),
                        help="comma-separated, of: " + ", ".join(CONFIGS))
    parser.add_argument("--items", help="comma-separated item names to keep")
    parser.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    parser.add_argument("--keep", help="keep inputs and streams in this folder")
    parser.add_argument("--encode-bin", help="bench_quality_encode to run (by default the "
                        "one of build/release), to grade another build of mpenc")
    parser.add_argument("--cache", help="JSON file of grades by stream and input, read and "
                        "updated, so that unchanged streams are not graded again")
    parser.add_argument("--layer", type=int, choices=(1, 2), default=2,
                        help="Layer I sets mpenc's two modes side by side (nothing else "
                        "installed here writes it); Layer II grades twolame beside them")
    args = parser.parse_args()
    ROOT = args.root
    encoders = LAYER1_ENCODERS if args.layer == 1 else ENCODERS
    encode_bin = os.path.abspath(args.encode_bin or
                                 os.path.join(ROOT, "build/release/bench/bench_quality_encode"))
    peaq = find_peaq()
    PEAQ_ENV = peaq_environment(peaq)
    configs = [c for c in args.configs.split(",") if c]
    for c in configs:
        if c not in CONFIGS:
            sys.exit(f"quality: unknown configuration {c}")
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
                items.append((os.path.splitext(name)[0][:8], dst))
        else:
            items = build_quality_corpus(work, args.seconds)
        if args.items:
            keep = set(args.items.split(","))
            items = [(n, p) for n, p in items if n in keep]
        inputs = prepare(items, configs, work)
        jobs = [(c, n, e, *inputs[(c, n)], work, peaq) for c in configs for n, _ in items
                for e in encoders]
        print(f"quality: {len(items)} items ({', '.join(n for n, _ in items)}), "
              f"{len(configs)} configurations, {len(jobs)} grades on {args.jobs} processes",
              file=sys.stderr, flush=True)
        cache = {}
        if args.cache and os.path.exists(args.cache):
            with open(args.cache) as f:
                cache = json.load(f)
        results = {}
        with concurrent.futures.ProcessPoolExecutor(
                args.jobs, initializer=_init,
                initargs=(ROOT, PEAQ_ENV, cache, encode_bin, args.layer)) as pool:
            for config, item, encoder, odg, lost, key in pool.map(grade, jobs):
                results[(config, item, encoder)] = (odg, lost)
                cache[key] = (odg, lost)
        if args.cache:
            with open(args.cache, "w") as f:
                json.dump(cache, f)
        if args.layer == 1:
            print_layer1_tables(results, items, configs)
        else:
            print_tables(results, items, configs)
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
