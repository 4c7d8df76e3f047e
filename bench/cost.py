"""Instructions per second of encoded audio, per kernel, counted by callgrind: a figure that does
not move with the machine's load, to judge a change without timing noise.

Run through bench/cost. Only the instructions executed inside EncodeFrame are counted (not
start-up, reading the file or Initialize). The profile by stage adds up, for every call the
frame pipeline makes, the callee's inclusive count, and files it under the stage its name
belongs to; the pipeline's own code (inlined glue) is listed apart.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus import generated_programme, write_wav  # noqa: E402

# Functions the frame pipeline is made of; the calls they make are the stages.
PIPELINE = re.compile(r"CMpegAudioEncoder::(EncodeFrame|EncodeLayer[12]|RunModel2|StageInput)\b")

# Stage of a callee of the pipeline, by its name (first match wins).
STAGES = [
    ("filterbank", re.compile(r"Polyphase|ShiftAndWindow|MatrixSubbands")),
    ("scale factors", re.compile(r"ScaleFactors(Layer|$)|ComputeScaleFactors|CombineJointStereo|"
                                 r"SelectScfsi")),
    # The encoding's stage set (reference or improved) runs the model and the allocation.
    ("model (incl. FFT)", re.compile(r"PsyModel2|AnalyzeModel2|Fft|FFT|Stages::Analyze")),
    ("allocation", re.compile(r"BitAllocat|AllocateBits|Stages::(AllocateLayer|AfterAllocation)")),
    ("quantization and bitstream", re.compile(r"Quantize|Write|Crc|BitWriter")),
]


def stage_of(name):
    for stage, pattern in STAGES:
        if pattern.search(name):
            return stage
    return "other"


def parse_callgrind(path):
    """Self counts per function, and inclusive counts of calls per (caller, callee)."""
    names = {}
    self_cost = {}
    calls = {}
    fn = None
    callee = None
    pending_call = False
    totals = None

    def name_of(text):
        m = re.match(r"\((\d+)\)(?: (.*))?$", text)
        if not m:
            return text
        if m.group(2) is not None:
            names[m.group(1)] = m.group(2)
        return names[m.group(1)]

    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            if line.startswith("fn="):
                fn = name_of(line[3:])
            elif line.startswith("cfn="):
                callee = name_of(line[4:])
            elif line.startswith("calls="):
                pending_call = True
            elif line.startswith("totals:") or line.startswith("summary:"):
                totals = int(line.split()[1])
            elif line[0].isdigit() or line[0] in "+-*":
                parts = line.split()
                cost = int(parts[1]) if len(parts) > 1 else 0
                if pending_call:
                    calls[(fn, callee)] = calls.get((fn, callee), 0) + cost
                    pending_call = False
                else:
                    self_cost[fn] = self_cost.get(fn, 0) + cost
    return totals, self_cost, calls


def short(name, width=70):
    name = name.replace("HalyxMpEncoder::", "").replace("(anonymous namespace)::", "")
    name = re.sub(r"\(.*\)( const)?$", "", name)  # drop the parameter list
    return name if len(name) <= width else name[: width - 3] + "..."


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--kernels", default="portable,sse")
    parser.add_argument("--seconds", type=float, default=20.0,
                        help="seconds of the generated programme (default 20)")
    parser.add_argument("--rate", type=int, default=44100,
                        help="sample rate of the generated programme in Hz (default 44100)")
    parser.add_argument("--layer", type=int, default=2)
    parser.add_argument("--bitrate", type=int, default=192)
    parser.add_argument("--mode", default="s")
    parser.add_argument("--encoding", choices=("reference", "improved"), default="reference",
                        help="the encoding to count (default reference)")
    parser.add_argument("--top", type=int, default=12, help="functions listed by own count")
    args = parser.parse_args()
    encoder = os.path.join(args.root, "build/release/bench/bench_encode")

    with tempfile.TemporaryDirectory(prefix="mpenc-cost-") as work:
        source = os.path.join(work, "programme.wav")
        rate = args.rate
        pcm = generated_programme(args.seconds, rate)
        if args.mode == "m":
            pcm = pcm[:, :1].copy()  # mono takes the programme's left channel
        write_wav(source, pcm, rate)
        per_frame = 384 if args.layer == 1 else 1152
        delay = 481 + (64 if args.layer == 1 else 0)
        frames = (len(pcm) + delay + per_frame - 1) // per_frame
        audio = frames * per_frame / rate
        print(f"Instructions (callgrind Ir) inside EncodeFrame, {args.encoding} encoding: "
              f"Layer {args.layer}, {rate} Hz, mode {args.mode}, {args.bitrate} kbit/s, "
              f"{frames} frames "
              f"({audio:.2f} s) of the generated programme (bench/corpus.py, seed 12)")
        results = []
        for kernel in args.kernels.split(","):
            out = os.path.join(work, f"callgrind.{kernel}")
            cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                   "--collect-atstart=no",
                   "--toggle-collect=HalyxMpEncoder::CMpegAudioEncoder::EncodeFrame*",
                   encoder, "--encode", f"--kernel={kernel}", f"--layer={args.layer}",
                   f"--bitrate={args.bitrate}", f"--mode={args.mode}",
                   *(["--improved"] if args.encoding == "improved" else []), source,
                   os.path.join(work, "out.mp2")]
            proc = subprocess.run(cmd, capture_output=True, text=True)
            if proc.returncode != 0:
                print(f"\n{kernel}: bench_encode failed under callgrind:\n{proc.stderr[-2000:]}")
                continue
            results.append((kernel,) + parse_callgrind(out))

        print()
        print(f"  {'kernel':<10} {'instructions':>15} {'per s of audio':>16} {'x portable':>11}")
        base = None
        for kernel, totals, _, _ in results:
            base = base or totals
            print(f"  {kernel:<10} {totals:>15,} {totals / audio:>16,.0f} {totals / base:>11.3f}")

        for kernel, totals, self_cost, calls in results:
            stages = {}
            for (caller, callee), cost in calls.items():
                if caller and PIPELINE.search(caller) and not PIPELINE.search(callee):
                    stage = stage_of(callee)
                    stages[stage] = stages.get(stage, 0) + cost
            glue = sum(c for f, c in self_cost.items() if f and PIPELINE.search(f))
            stages["pipeline's own code"] = glue
            print()
            print(f"{kernel} kernel: profile by stage (inclusive counts of the pipeline's calls)")
            for stage, cost in sorted(stages.items(), key=lambda kv: -kv[1]):
                print(f"  {stage:<28} {cost / audio:>14,.0f} per s {100 * cost / totals:>6.1f} %")
            covered = sum(stages.values())
            print(f"  {'(sum)':<28} {covered / audio:>14,.0f} per s {100 * covered / totals:>6.1f} %")
            print(f"{kernel} kernel: the {args.top} functions with the largest own count")
            for name, cost in sorted(self_cost.items(), key=lambda kv: -kv[1])[: args.top]:
                print(f"  {100 * cost / totals:>5.1f} %  {short(name)}")


if __name__ == "__main__":
    main()
