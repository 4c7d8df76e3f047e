"""Side-by-side speed and decoded SNR of mpenc and the other MPEG audio encoders installed here.

Run through bench/compare, which installs the encoders and the recordings and builds mpenc.
Every round runs each encoder once on every input file of each configuration, the encoders one
after another, so that a change in the machine's load falls on all of them alike. Each
encoder's process start-up, measured on a tiny file in the same round, is subtracted from each
of its runs. Times are CPU time (user + system) of the child process, not wall time.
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

from corpus import build_recordings, run_quiet

# Samples from an input instant to the same instant in ffmpeg's decoded output of mpenc's
# streams: the analysis and synthesis filterbanks (481), and Layer I's 64-sample analysis lag.
MPENC_DELAY = {1: 481 + 64, 2: 481}

# The row the ratios are relative to: the tool in the reference encoding, one job.
REFERENCE_ROW = "mpenc -j 1"

CONFIGS = {
    "l2-192": dict(layer=2, rate=44100, kbps=192, title="Layer II 44.1 kHz stereo 192 kbit/s"),
    "l2-384": dict(layer=2, rate=44100, kbps=384, title="Layer II 44.1 kHz stereo 384 kbit/s"),
    "l1-384": dict(layer=1, rate=44100, kbps=384, title="Layer I 44.1 kHz stereo 384 kbit/s"),
    "l2-24k-96": dict(layer=2, rate=24000, kbps=96, title="Layer II 24 kHz stereo 96 kbit/s"),
}


def cpu_seconds(cmd):
    """CPU time (user + system) of one child process, which must succeed."""
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=null, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        err = proc.stderr.read().decode(errors="replace")
        proc.stderr.close()
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed ({proc.returncode}): {err.strip()}")
    return usage.ru_utime + usage.ru_stime


# ---------------------------------------------------------------------------------------------
# Inputs


def write_wav(path, pcm, rate):
    """pcm: int16 array of shape (frames, 2)."""
    with wave.open(path, "wb") as w:
        w.setnchannels(pcm.shape[1])
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.ascontiguousarray(pcm, dtype="<i2").tobytes())


def read_wav(path):
    with wave.open(path, "rb") as w:
        channels, rate, frames = w.getnchannels(), w.getframerate(), w.getnframes()
        data = np.frombuffer(w.readframes(frames), dtype="<i2").astype(np.float64) / 32768.0
    return data.reshape(-1, channels), rate


def generated_programme(seconds, rate=44100, seed=12):
    """Music-like audio: chords of harmonic notes with attack and decay, a bass line, noise
    bursts as percussion, panning, and a quiet passage, so that the allocation meets tonal,
    noisy, loud and soft frames."""
    rng = np.random.default_rng(seed)
    n = int(seconds * rate)
    out = np.zeros((n, 2))
    t_beat = 0.25
    beat = int(t_beat * rate)
    scale = [0, 2, 4, 5, 7, 9, 11]
    for start in range(0, n, beat):
        length = min(int(beat * rng.integers(1, 5)), n - start)
        tt = np.arange(length) / rate
        env = np.minimum(tt / 0.01, 1.0) * np.exp(-tt * rng.uniform(2, 8))
        for _ in range(rng.integers(1, 4)):
            midi = 48 + 12 * rng.integers(0, 3) + scale[rng.integers(0, 7)]
            f0 = 440.0 * 2 ** ((midi - 69) / 12)
            note = np.zeros(length)
            for h in range(1, 9):
                if f0 * h < rate / 2.2:
                    note += np.sin(2 * np.pi * f0 * h * tt + rng.uniform(0, 6.3)) / h ** 1.3
            pan = rng.uniform(0.2, 0.8)
            out[start:start + length, 0] += 0.12 * env * note * (1 - pan)
            out[start:start + length, 1] += 0.12 * env * note * pan
        if rng.random() < 0.4:  # a noise burst
            burst = min(int(0.08 * rate), n - start)
            decay = np.exp(-np.arange(burst) / (0.015 * rate))
            out[start:start + burst] += 0.15 * decay[:, None] * rng.standard_normal((burst, 2))
    bass_f = 55.0 * 2 ** (rng.integers(0, 12, size=n // (4 * beat) + 1) / 12)
    idx = np.arange(n) // (4 * beat)
    phase = np.cumsum(2 * np.pi * bass_f[idx] / rate)
    out += 0.15 * np.sin(phase)[:, None]
    quiet = slice(int(0.6 * n), int(0.7 * n))  # a soft passage
    out[quiet] *= 0.02
    out /= max(1.0, np.abs(out).max() / 0.9)
    return np.round(out * 32767).astype(np.int16)


# ---------------------------------------------------------------------------------------------
# Encoders


def encoders(root):
    mpenc = os.path.join(root, "build/release/cli/mpenc")
    lib = os.path.join(root, "build/release/bench/bench_encode")
    mode = "s"  # plain stereo: the one mode every encoder here writes

    def mpenc_cli(*encoding):
        def cmd(c, i, o):
            return [mpenc, "-q", "-f", "-j", "1", *encoding, "-l", str(c["layer"]),
                    "-b", str(c["kbps"]), "-m", mode, "-o", o, i]
        return cmd

    def mpenc_lib(c, i, o):
        return [lib, "--encode", f"--layer={c['layer']}", f"--bitrate={c['kbps']}",
                f"--mode={mode}", i, o]

    def twolame(psy):
        def cmd(c, i, o):
            extra = ["-P", str(psy)] if psy is not None else []
            return ["twolame", "--quiet", "-b", str(c["kbps"]), "-m", mode] + extra + [i, o]
        return cmd

    def ffmpeg(codec):
        def cmd(c, i, o):
            return ["ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1", "-y", "-i", i,
                    "-c:a", codec, "-b:a", f"{c['kbps']}k", "-f", "mp2", o]
        return cmd

    # name, command, layers it encodes, whether its delay is known (else found by correlation).
    # "mpenc -j 1" is the reference encoding, the row every ratio is taken against; the tool's
    # default, the improved encoding, follows it.
    return [
        (REFERENCE_ROW, mpenc_cli("--reference"), (1, 2), True),
        ("mpenc improved -j 1", mpenc_cli(), (1, 2), True),
        ("mpenc library", mpenc_lib, (1, 2), True),
        ("twolame -P 2", twolame(2), (2,), False),
        ("twolame", twolame(None), (2,), False),
        ("ffmpeg mp2", ffmpeg("mp2"), (2,), False),
        ("ffmpeg mp2fixed", ffmpeg("mp2fixed"), (2,), False),
    ]


# ---------------------------------------------------------------------------------------------
# Decoded quality


def decode(path, rate):
    proc = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-f", "f32le",
                           "-ac", "2", "-ar", str(rate), "-"], check=True, capture_output=True)
    return np.frombuffer(proc.stdout, dtype="<f4").astype(np.float64).reshape(-1, 2)


def best_lag(x, y, max_lag=4000):
    """Lag d in [-max_lag, max_lag] at which y[i + d] matches x[i] best (cross-correlation
    over the first 20 s of both channels summed)."""
    n = min(len(x), 20 * 44100)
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
    n = len(x)
    if len(y) < n:
        y = np.concatenate([y, np.zeros((n - len(y), 2))])
    noise = np.sum((x - y[:n]) ** 2)
    signal = np.sum(x ** 2)
    return 200.0 if noise == 0 else 10 * np.log10(signal / noise)


# ---------------------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--seconds", type=float, default=30.0,
                        help="seconds of each recording (music track, speech, given file)")
    parser.add_argument("--generated-seconds", type=float, default=60.0)
    parser.add_argument("--music-tracks", type=int, default=3)
    parser.add_argument("--wav-dir", help="use these WAV files as the recordings")
    parser.add_argument("--configs", default=",".join(CONFIGS),
                        help="comma-separated, of: " + ", ".join(CONFIGS))
    parser.add_argument("--keep", help="keep inputs and streams in this folder")
    args = parser.parse_args()
    configs = [c for c in args.configs.split(",") if c]
    for c in configs:
        if c not in CONFIGS:
            sys.exit(f"compare: unknown configuration {c}")

    work = args.keep or tempfile.mkdtemp(prefix="mpenc-compare-")
    os.makedirs(work, exist_ok=True)
    try:
        run(args, configs, work)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def run(args, configs, work):
    items44 = build_recordings(args, work)
    generated = os.path.join(work, "generated.wav")
    write_wav(generated, generated_programme(args.generated_seconds), 44100)
    items44.append(("generated", generated))
    tiny44 = os.path.join(work, "tiny.wav")
    write_wav(tiny44, np.zeros((1152 * 2, 2), dtype=np.int16), 44100)

    inputs = {}  # rate -> [(kind, path, seconds)]
    for rate in sorted({CONFIGS[c]["rate"] for c in configs}):
        chosen = []
        for kind, path in items44 + [("tiny", tiny44)]:
            if rate != 44100:
                dst = path[:-4] + f"-{rate}.wav"
                # sox's resampler, outside timing
                run_quiet(["sox", "-R", path, "-r", str(rate), dst])
                path = dst
            with wave.open(path, "rb") as w:
                chosen.append((kind, path, w.getnframes() / w.getframerate()))
        inputs[rate] = chosen

    encs = encoders(args.root)
    kinds = [k for k, _, _ in inputs[CONFIGS[configs[0]]["rate"]] if k != "tiny"]
    total = sum(s for k, _, s in inputs[44100 if 44100 in inputs else min(inputs)] if k != "tiny")
    print(f"mpenc against the other encoders: {len(kinds)} inputs ({', '.join(kinds)}), "
          f"{total:.0f} s of audio per configuration, {args.rounds} interleaved rounds")
    print("speed: x realtime from CPU time (user + system) with process start-up subtracted, "
          "median [min - max] over the rounds;")
    print(f"ratio: the row's median time / {REFERENCE_ROW}'s, the reference encoding's (above 1: "
          "the reference is faster); mpenc improved is the tool's default encoding;")
    print("SNR of the decoded output (ffmpeg) per input, dB;")
    print("lag: samples from input to decoded output (mpenc's known, the others' by "
          "cross-correlation). Stereo mode for every encoder.")

    # times[config][encoder] = [seconds per round]
    times = {c: {name: [] for name, _, layers, _ in encs if CONFIGS[c]["layer"] in layers}
             for c in configs}
    for rnd in range(args.rounds):
        for c in configs:
            cfg = CONFIGS[c]
            for name, cmd, layers, _ in encs:
                if cfg["layer"] not in layers:
                    continue
                out = os.path.join(work, "stream.mp2")
                tiny = [p for k, p, _ in inputs[cfg["rate"]] if k == "tiny"][0]
                startup = cpu_seconds(cmd(cfg, tiny, out))
                spent = 0.0
                for kind, path, _ in inputs[cfg["rate"]]:
                    if kind == "tiny":
                        continue
                    keep = os.path.join(work, f"{c}-{name.replace(' ', '_')}-{kind}.mp2")
                    spent += max(0.0, cpu_seconds(cmd(cfg, path, keep)) - startup)
                times[c][name].append(spent)
        print(f"  round {rnd + 1} of {args.rounds} done", file=sys.stderr, flush=True)

    for c in configs:
        cfg = CONFIGS[c]
        audio = sum(s for k, _, s in inputs[cfg["rate"]] if k != "tiny")
        print()
        print(cfg["title"])
        header = f"  {'encoder':<19} {'x realtime':>10} {'range':>15} {'ratio':>6}"
        for kind in kinds:
            header += f" {kind[:9]:>9}"
        print(header + "  lag")
        ref = statistics.median(times[c][REFERENCE_ROW])
        for name, _, layers, known in encs:
            if cfg["layer"] not in layers:
                continue
            t = times[c][name]
            med = statistics.median(t)
            speeds = [audio / max(x, 1e-9) for x in t]
            line = (f"  {name:<19} {audio / max(med, 1e-9):>9.1f}x "
                    f"{min(speeds):>6.1f} - {max(speeds):>6.1f} "
                    f"{med / ref if name != REFERENCE_ROW else 1.0:>6.2f}")
            lags = set()
            for kind, path, _ in inputs[cfg["rate"]]:
                if kind == "tiny":
                    continue
                x, _ = read_wav(path)
                y = decode(os.path.join(work, f"{c}-{name.replace(' ', '_')}-{kind}.mp2"),
                           cfg["rate"])
                lag = MPENC_DELAY[cfg["layer"]] if known else best_lag(x, y)
                if known and best_lag(x, y) != lag:
                    lag_note = f"(correlation says {best_lag(x, y)})"
                    lags.add(lag_note)
                lags.add(str(lag))
                line += f" {snr_db(x, y, lag):>9.2f}"
            print(line + "  " + ",".join(sorted(lags)))
        if cfg["layer"] == 1:
            print("  (no other encoder installed here writes Layer I)")
        if cfg["rate"] < 32000:
            print("  (at the lower sampling frequencies the reference encoding runs no "
                  "psychoacoustic model: every SMR is 0 dB, hence its lower SNR and higher speed; "
                  "the improved one runs a model there)")


if __name__ == "__main__":
    main()
