"""PEAQ grades of streams with ancillary bytes against the bits they take; run through
bench/ancillary. Every chosen item of bench/quality's corpus is brought to 48 kHz
stereo, encoded by the tool at the bitrate with each count of ancillary bytes (filled from a
seeded random file) and without, and at the Layer II bitrate below it, decoded by
ffmpeg and graded with PEAQ's basic model as bench/quality grades (aligned, cut to the common
length). The expected grade at a count is the item's own grade interpolated between the lower
bitrate and the bitrate at the audio bits the count leaves."""

import argparse
import concurrent.futures
import os
import random
import statistics
import subprocess
import sys
import tempfile

import corpus
import quality

ITEMS = ("music0,music1,piano,drums,bells,speech,choir,tones,mixa,guitar,glock,castanet")
RATE = 48000
LOWER = {192: 160, 224: 192, 256: 224, 160: 128}


def frame_bytes(kbps):
    return 144 * kbps * 1000 // RATE


def grade(job):
    name, wav, kbps, count, work, tool, anc = job
    stem = os.path.join(work, f"{name}-{kbps}-{count}")
    cmd = [tool, "-q", "-f", "-b", str(kbps)]
    if count:
        cmd += ["--ancillary", anc, "--ancillary-bytes", str(count)]
    corpus.run_quiet(cmd + [wav, "-o", stem + ".mp2"])
    corpus.run_quiet(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", stem + ".mp2",
                      "-ac", "2", stem + "-dec.wav"])
    ref, _ = quality.read_wav(wav)
    test, _ = quality.read_wav(stem + "-dec.wav")
    lag = quality.lag_of(ref, test, RATE)
    if lag >= 0:
        test = test[lag:]
    else:
        ref = ref[-lag:]
    n = min(len(ref), len(test))
    quality.write_float_wav(stem + "-r.wav", ref[:n], RATE)
    quality.write_float_wav(stem + "-t.wav", test[:n], RATE)
    out = subprocess.run([quality.find_peaq(), "--basic", stem + "-r.wav", stem + "-t.wav"],
                         capture_output=True, text=True, env=quality.PEAQ_ENV, check=True)
    odg = [line.split(":")[1] for line in out.stdout.splitlines()
           if line.startswith("Objective Difference Grade")]
    return name, kbps, count, float(odg[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True)
    parser.add_argument("--items", default=ITEMS)
    parser.add_argument("--bytes", default="16,64")
    parser.add_argument("--bitrate", type=int, default=192, choices=sorted(LOWER))
    parser.add_argument("--seconds", type=float, default=15.0)
    parser.add_argument("-j", "--jobs", type=int, default=min(4, os.cpu_count() or 1))
    args = parser.parse_args()
    counts = [int(c) for c in args.bytes.split(",")]
    kbps, lower = args.bitrate, LOWER[args.bitrate]
    quality.PEAQ_ENV = quality.peaq_environment(quality.find_peaq())
    tool = os.path.join(args.root, "build", "release", "cli", "mpenc")
    with tempfile.TemporaryDirectory(prefix="mpenc-ancillary-") as work:
        items = corpus.build_quality_corpus(work, args.seconds, args.items.split(","), args.jobs)
        wavs = {}
        for name, _, path in items:
            wavs[name] = os.path.join(work, f"{name}-48k.wav")
            corpus.run_quiet(["sox", "-R", path, "-b", "16", wavs[name], "rate", "-v",
                              str(RATE), "dither", "-s"])
        anc = os.path.join(work, "ancillary.bin")
        with open(anc, "wb") as f:
            f.write(random.Random(1).randbytes(1 << 20))
        configs = [(kbps, 0)] + [(kbps, c) for c in counts] + [(lower, 0)]
        jobs = [(n, w, k, c, work, tool, anc) for n, w in wavs.items() for k, c in configs]
        grades = {}
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for name, k, c, odg in pool.map(grade, jobs):
                grades[(name, k, c)] = odg

    bytes_ = frame_bytes(kbps)
    print(f"PEAQ ODG, {RATE // 1000} kHz stereo, Layer II, improved encoding; with N bytes the "
          f"audio has {kbps} x (1 - N/{bytes_}) kbit/s; 'expected' interpolates the item's "
          f"{lower} and {kbps} kbit/s grades there")
    head = f"{'item':10s}{lower:>8d}{kbps:>8d}"
    for c in counts:
        head += f"{'+' + str(c):>8s}{'expected':>10s}{'diff':>8s}"
    print(head)
    diffs = {c: [] for c in counts}
    for name in wavs:
        lo, hi = grades[(name, lower, 0)], grades[(name, kbps, 0)]
        row = f"{name:10s}{lo:8.3f}{hi:8.3f}"
        for c in counts:
            audio = kbps * (1 - c / bytes_)
            expected = lo + (audio - lower) / (kbps - lower) * (hi - lo)
            got = grades[(name, kbps, c)]
            diffs[c].append(got - expected)
            row += f"{got:8.3f}{expected:10.3f}{got - expected:+8.3f}"
        print(row)
    mean = f"{'mean':10s}"
    mean += f"{statistics.mean(grades[(n, lower, 0)] for n in wavs):8.3f}"
    mean += f"{statistics.mean(grades[(n, kbps, 0)] for n in wavs):8.3f}"
    for c in counts:
        got = statistics.mean(grades[(n, kbps, c)] for n in wavs)
        mean += f"{got:8.3f}{got - statistics.mean(diffs[c]):10.3f}"
        mean += f"{statistics.mean(diffs[c]):+8.3f}"
    print(mean)
    print("diff > 0: the stream with bytes grades better than its audio bits predict")


if __name__ == "__main__":
    sys.exit(main())
