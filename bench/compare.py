"""Speed of mpenc beside ffmpeg's mp2 encoder and twolame, measured so that it cannot flatter us.

Run through bench/compare, which installs the encoders and the recordings and builds mpenc.

- One long input (six minutes by default, never less than five): whole tracks of a soundtrack
  album joined, or the WAV files given, joined. A process's start-up (ffmpeg's costs 60-80 ms
  of CPU) is then noise, and nothing is subtracted from any run.
- The time of a run is the CPU time (user + system) of the encoder's process, from wait4, not
  wall time: other load on a shared machine does not count against the encoder, only what it
  does to the caches and clocks.
- Every round runs every encoder once, one after another, in an order that rotates from round
  to round, so that a change in the machine's load falls on all of them alike.
- Each encoder's best round is its figure: the fastest it can go here. Medians on a shared
  machine move by a third from run to run, the best rounds far less; the median is printed
  beside the best for that reason, and the ratios are of best rounds to ffmpeg mp2's best round.
- Each tool runs in its default mode, as users run it (mpenc: the improved encoding in joint
  stereo; twolame: its default model and mode; ffmpeg mp2: stereo, the one mode it writes),
  with only the layer, bitrate and one thread given; a second table has every encoder in plain
  stereo. mpenc runs with one job and ffmpeg with one thread, so every figure is one core's.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import wave

import numpy as np

from corpus import concatenate, duration, long_programme, run_quiet

# Samples from an input instant to the same instant in ffmpeg's decoded output of mpenc's
# streams: the analysis and synthesis filterbanks (481), and Layer I's 64-sample analysis lag.
MPENC_DELAY = {1: 481 + 64, 2: 481}
BASELINE = "ffmpeg mp2"
MIN_MINUTES = 5.0
SNR_SECONDS = 60  # of the decoded output, from its start

CONFIGS = {
    "l2-192": dict(layer=2, rate=44100, kbps=192, title="Layer II 44.1 kHz stereo 192 kbit/s"),
    "l2-384": dict(layer=2, rate=44100, kbps=384, title="Layer II 44.1 kHz stereo 384 kbit/s"),
    "l1-384": dict(layer=1, rate=44100, kbps=384, title="Layer I 44.1 kHz stereo 384 kbit/s"),
    "l2-24k-96": dict(layer=2, rate=24000, kbps=96, title="Layer II 24 kHz stereo 96 kbit/s"),
}
# The processor flags worth naming: the vector instruction sets a kernel could use.
VECTOR_FLAGS = ["mmx", "3dnow", "3dnowext", "sse", "sse2", "sse3", "ssse3", "sse4_1", "sse4_2",
                "avx", "fma", "avx2", "avx512f", "avx512dq", "avx512bw", "avx512vl",
                "avx512_vnni", "avx512_bf16"]


def cpu_seconds(cmd):
    """CPU time (user + system) of one child process and its threads, which must succeed."""
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=null, stderr=subprocess.PIPE)
        # The error output is small; it is read after the child has ended.
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        err = proc.stderr.read().decode(errors="replace")
        proc.stderr.close()
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed ({proc.returncode}): {err.strip()}")
    return usage.ru_utime + usage.ru_stime


# ---------------------------------------------------------------------------------------------
# Encoders: name -> (command maker, layers it writes, whether its delay is known)


def encoders(root):
    mpenc = os.path.join(root, "build/release/cli/mpenc")
    lib = os.path.join(root, "build/release/bench/bench_encode")

    def mpenc_cli(*encoding):
        def cmd(c, mode, i, o):
            extra = ["-m", mode] if mode else []
            return [mpenc, "-q", "-f", "-j", "1", *encoding, "-l", str(c["layer"]),
                    "-b", str(c["kbps"]), *extra, "-o", o, i]
        return cmd

    def mpenc_lib(c, mode, i, o):
        return [lib, "--encode", f"--layer={c['layer']}", f"--bitrate={c['kbps']}",
                f"--mode={mode or 'j'}", i, o]

    def twolame(psy):
        def cmd(c, mode, i, o):
            extra = (["-m", mode] if mode else []) + (["-P", str(psy)] if psy is not None else [])
            return ["twolame", "--quiet", "-b", str(c["kbps"])] + extra + [i, o]
        return cmd

    def ffmpeg(codec):
        # Stereo is the only two-channel mode ffmpeg's encoders write: mode has nothing to set.
        def cmd(c, mode, i, o):
            return ["ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1", "-y", "-i", i,
                    "-c:a", codec, "-b:a", f"{c['kbps']}k", "-f", "mp2", o]
        return cmd

    return {
        "mpenc improved": (mpenc_cli(), (1, 2), True),
        "mpenc reference": (mpenc_cli("--reference"), (1, 2), True),
        "ffmpeg mp2": (ffmpeg("mp2"), (2,), False),
        "twolame": (twolame(None), (2,), False),
        "twolame -P 2": (twolame(2), (2,), False),
        "ffmpeg mp2fixed": (ffmpeg("mp2fixed"), (2,), False),
        "mpenc library": (mpenc_lib, (1, 2), True),
    }


DEFAULT_ENCODERS = ["mpenc improved", "mpenc reference", "ffmpeg mp2", "twolame", "twolame -P 2"]
# The tables: the tools' default modes (None: no mode given), then plain stereo for every one.
TABLES = [("default", None, "each tool in its default mode"),
          ("stereo", "s", "every encoder in plain stereo (-m s)")]


# ---------------------------------------------------------------------------------------------
# What the processor offers


def processor():
    """(model name, vector flags present) from /proc/cpuinfo; empty off Linux."""
    model, flags = "", set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                key = key.strip()
                if key == "model name" and not model:
                    model = value.strip()
                elif key == "flags" and not flags:
                    flags = set(value.split())
    except OSError:
        pass
    return model, [f for f in VECTOR_FLAGS if f in flags]


def mpenc_kernel(root):
    """bench_encode --kernels: the kernel mpenc's probe picks, the probe's flags, the kernels
    compiled in; a line saying so when it cannot tell."""
    lib = os.path.join(root, "build/release/bench/bench_encode")
    try:
        out = subprocess.run([lib, "--kernels"], capture_output=True, text=True, check=True,
                             stdin=subprocess.DEVNULL).stdout
    except (OSError, subprocess.CalledProcessError):
        return ["(bench_encode --kernels did not answer)"]
    fields = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
    return [f"mpenc's probe picks the {fields.get('kernel', '?')} kernel; the probe found: "
            f"{fields.get('probe', '?')}; kernels compiled in: {fields.get('compiled', '?')}"]


# ---------------------------------------------------------------------------------------------
# Decoded SNR: a check that every encoder wrote a sound stream, not a figure of quality


def read_wav(path, seconds):
    with wave.open(path, "rb") as w:
        channels, rate = w.getnchannels(), w.getframerate()
        frames = min(w.getnframes(), int(seconds * rate))
        data = np.frombuffer(w.readframes(frames), dtype="<i2").astype(np.float64) / 32768.0
    return data.reshape(-1, channels)


def decode(path, rate, seconds):
    proc = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-t",
                           str(seconds), "-f", "f32le", "-ac", "2", "-ar", str(rate), "-"],
                          check=True, capture_output=True)
    return np.frombuffer(proc.stdout, dtype="<f4").astype(np.float64).reshape(-1, 2)


def best_lag(x, y, rate, max_lag=4000):
    """Lag d in [-max_lag, max_lag] at which y[i + d] matches x[i] best (cross-correlation
    over the first 20 s of both channels summed)."""
    n = min(len(x), 20 * rate)
    a = x[:n].sum(axis=1)
    b = y[: n + max_lag].sum(axis=1)
    size = 1 << int(np.ceil(np.log2(len(a) + len(b))))
    corr = np.fft.irfft(np.fft.rfft(b, size) * np.conj(np.fft.rfft(a, size)), size)
    lags = np.concatenate([np.arange(0, max_lag + 1), np.arange(-max_lag, 0)])
    values = np.concatenate([corr[: max_lag + 1], corr[size - max_lag:]])
    return int(lags[np.argmax(values)])


def snr_db(x, y, lag):
    if lag >= 0:
        y = y[lag:]
    else:
        y = np.concatenate([np.zeros((-lag, 2)), y])
    n = min(len(x), len(y)) - 2000  # the end of the window: the decoder stopped at -t
    noise = np.sum((x[:n] - y[:n]) ** 2)
    signal = np.sum(x[:n] ** 2)
    return 200.0 if noise == 0 else 10 * np.log10(signal / noise)


# ---------------------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n")[0],
        epilog="configurations: " + ", ".join(f"{k} ({v['title']})" for k, v in CONFIGS.items())
        + "; encoders: " + ", ".join(encoders(".")))
    parser.add_argument("--root", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--minutes", type=float, default=6.0,
                        help=f"length of the input (at least {MIN_MINUTES:g})")
    parser.add_argument("--wav-dir", help="join these WAV files into the input instead")
    parser.add_argument("--configs", default="l2-192",
                        help="comma-separated, of: " + ", ".join(CONFIGS) + " (default l2-192)")
    parser.add_argument("--encoders", default=",".join(DEFAULT_ENCODERS),
                        help="comma-separated (default: " + ",".join(DEFAULT_ENCODERS) + ")")
    parser.add_argument("--tables", default="default,stereo",
                        help="default (each tool's own mode), stereo (-m s), or both (the default)")
    parser.add_argument("--keep", help="keep the input and the streams in this folder")
    args = parser.parse_args()
    configs = [c for c in args.configs.split(",") if c]
    for c in configs:
        if c not in CONFIGS:
            sys.exit(f"compare: unknown configuration {c} (of: {', '.join(CONFIGS)})")
    known = encoders(args.root)
    names = [e for e in args.encoders.split(",") if e]
    for e in names:
        if e not in known:
            sys.exit(f"compare: unknown encoder {e} (of: {', '.join(known)})")
    wanted = args.tables.split(",")
    if "both" in wanted:
        wanted += ["default", "stereo"]
    if any(t not in ("default", "stereo", "both") for t in wanted):
        sys.exit("compare: --tables takes default, stereo or both")
    tables = [t for t in TABLES if t[0] in wanted]
    if args.minutes < MIN_MINUTES:
        sys.exit(f"compare: inputs under {MIN_MINUTES:g} minutes let process start-up decide "
                 "the result")
    if args.rounds < 1:
        sys.exit("compare: --rounds must be at least 1")

    work = args.keep or tempfile.mkdtemp(prefix="mpenc-compare-")
    os.makedirs(work, exist_ok=True)
    try:
        run(args, configs, {n: known[n] for n in names}, tables, work)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def build_input(args, work):
    """The input at 44.1 kHz stereo and what it is made of."""
    if not args.wav_dir:
        path, titles = long_programme(work, args.minutes)
        return path, (f"{len(titles)} excerpts of a minute from the singularity-music album "
                      f"({', '.join(titles)})")
    names = sorted(f for f in os.listdir(args.wav_dir) if f.lower().endswith(".wav"))
    if not names:
        sys.exit(f"compare: no .wav files in {args.wav_dir}")
    sources = [os.path.join(args.wav_dir, n) for n in names]
    total = sum(duration(s) for s in sources)
    if total < MIN_MINUTES * 60:
        sys.exit(f"compare: the files in {args.wav_dir} last {total / 60:.1f} min, less than "
                 f"{MIN_MINUTES:g}")
    path = os.path.join(work, "programme.wav")
    concatenate(sources, path, 44100, 2, seconds=args.minutes * 60)
    return path, f"{len(names)} WAV files of {args.wav_dir}, joined"


def run(args, configs, encs, tables, work):
    source, what = build_input(args, work)
    inputs = {}
    for rate in sorted({CONFIGS[c]["rate"] for c in configs}):
        path = source
        if rate != 44100:
            path = source[:-4] + f"-{rate}.wav"
            run_quiet(["sox", "-R", source, "-r", str(rate), path])  # outside timing
        with wave.open(path, "rb") as w:
            inputs[rate] = (path, w.getnframes() / w.getframerate())
    model, flags = processor()
    print("mpenc beside ffmpeg's mp2 encoder and twolame: speed in x realtime (seconds of audio "
          "per second of CPU time, user + system, of the encoder's process)")
    print(f"input: {inputs[CONFIGS[configs[0]]['rate']][1] / 60:.2f} min, {what}")
    print(f"{args.rounds} rounds, encoders interleaved in a rotating order; best: the fastest "
          f"round; median: the median round; ratio: best round / {BASELINE}'s best round (above "
          "1: faster); rounds: the range of the ratio of each round to the same round's "
          f"{BASELINE}. One thread each (mpenc -j 1, ffmpeg -threads 1).")
    print(f"processor: {model or 'unknown'}; vector extensions: {' '.join(flags) or 'none'}")
    for line in mpenc_kernel(args.root):
        print(line)
    sys.stdout.flush()

    # times[(config, table, encoder)] = [seconds per round]
    runs = [(c, t, name) for c in configs for t in tables for name, (_, layers, _) in encs.items()
            if CONFIGS[c]["layer"] in layers]
    times = {r: [] for r in runs}
    for rnd in range(args.rounds):
        shift = rnd % len(runs)
        for c, table, name in runs[shift:] + runs[:shift]:
            cfg = CONFIGS[c]
            cmd = encs[name][0]
            out = os.path.join(work, f"{c}-{table[0]}-{name.replace(' ', '_')}.mp2")
            path = inputs[cfg["rate"]][0]
            times[(c, table, name)].append(cpu_seconds(cmd(cfg, table[1], path, out)))
        print(f"  round {rnd + 1} of {args.rounds} done", file=sys.stderr, flush=True)

    for c in configs:
        cfg = CONFIGS[c]
        path, seconds = inputs[cfg["rate"]]
        reference = read_wav(path, SNR_SECONDS)
        for table in tables:
            print()
            print(f"{cfg['title']}, {table[2]}")
            rows = [name for cc, t, name in runs if cc == c and t == table]
            base = times.get((c, table, BASELINE))
            print(f"  {'encoder':<16} {'best':>7} {'median':>7} {'ratio':>6} {'rounds':>11}"
                  f" {'SNR dB':>7}  lag")
            for name in rows:
                t = times[(c, table, name)]
                best, med = seconds / min(t), seconds / statistics.median(t)
                if base:
                    ratio = f"{min(base) / min(t):>6.2f}"
                    per_round = [b / x for b, x in zip(base, t)]
                    spread = f"{min(per_round):.2f}-{max(per_round):.2f}"
                else:
                    ratio, spread = f"{'-':>6}", "-"
                out = os.path.join(work, f"{c}-{table[0]}-{name.replace(' ', '_')}.mp2")
                decoded = decode(out, cfg["rate"], SNR_SECONDS)
                lag = best_lag(reference, decoded, cfg["rate"])
                note = ""
                if encs[name][2] and lag != MPENC_DELAY[cfg["layer"]]:
                    note = f" (the known delay is {MPENC_DELAY[cfg['layer']]})"
                print(f"  {name:<16} {best:>6.0f}x {med:>6.0f}x {ratio} {spread:>11}"
                      f" {snr_db(reference, decoded, lag):>7.2f}  {lag}{note}")
            if cfg["layer"] == 1:
                print("  (no other encoder installed here writes Layer I)")
            if cfg["rate"] < 32000 and "mpenc reference" in rows:
                print("  (at the lower sampling frequencies the reference encoding runs no "
                      "psychoacoustic model: every SMR is 0 dB, hence its lower SNR and higher "
                      "speed; the improved one runs a model there)")
        same = [seconds / min(times[(c, t, BASELINE)]) for t in tables
                if (c, t, BASELINE) in times]
        if len(same) > 1:
            print()
            print(f"  {BASELINE} runs the same command in both tables: its best rounds, "
                  f"{' and '.join(f'{x:.0f}x' for x in same)}, show this run's noise.")
    print()
    print(f"SNR: of the first {SNR_SECONDS} s decoded by ffmpeg, a check that each stream is "
          "sound, not a grade (bench/quality grades). lag: samples from input to decoded "
          "output, by cross-correlation.")


if __name__ == "__main__":
    main()
