"""Recordings for the benchmark scripts, from Debian packages that ship music, instruments and
speech under free licences (scripts/deps.sh installs them as MPENC_BENCH_PACKAGES):

- singularity-music (CC BY-SA): game soundtrack tracks, full mixes;
- gcin-voice (CC BY-SA): spoken Mandarin syllables, read in a fixed order with short gaps;
- lmms-common (GPL): LMMS's sample library, real recordings of solo instruments, drum
  breaks, bells, applause and crowd noise;
- sound-theme-freedesktop (CC BY-SA / GPL): desktop sounds, among them a bell.

Every item is written as 16-bit WAV; build_recordings keeps bench/compare's corpus, and
build_quality_corpus adds the kinds that bench/quality grades.
"""

import os
import subprocess
import sys

SINGULARITY = "/usr/share/games/singularity/music"
GCIN_VOICE = "/usr/share/gcin-voice/ogg"
LMMS = "/usr/share/lmms/samples"
FREEDESKTOP = "/usr/share/sounds/freedesktop/stereo"


def run_quiet(cmd):
    subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def to_wav(src, dst, rate, seconds=None, start=0.0, channels=2):
    cmd = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-ss", str(start), "-i", src]
    if seconds:
        cmd += ["-t", str(seconds)]
    run_quiet(cmd + ["-ac", str(channels), "-ar", str(rate), "-c:a", "pcm_s16le", dst])


def concatenate(sources, dst, rate, channels, gap=0.0, seconds=None):
    """The sources one after another (each followed by `gap` seconds of silence), peak
    normalised to -1 dBFS: samples from a library come at any level."""
    listing = dst + ".txt"
    with open(listing, "w") as f:
        for src in sources:
            f.write("file '%s'\n" % src.replace("'", "'\\''"))
    raw = dst + ".raw.wav"
    filters = f"aresample={rate},aformat=channel_layouts={'mono' if channels == 1 else 'stereo'}"
    if gap:
        filters = f"apad=pad_dur={gap}," + filters
    # Each source is resampled and remixed on its own, so that sources of differing rates and
    # channel counts join up.
    inputs = []
    for src in sources:
        inputs += ["-i", src]
    chain = "".join(f"[{i}:a]{filters}[a{i}];" for i in range(len(sources)))
    chain += "".join(f"[a{i}]" for i in range(len(sources))) + f"concat=n={len(sources)}:v=0:a=1"
    run_quiet(["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + inputs +
              ["-filter_complex", chain, "-c:a", "pcm_s16le", raw])
    os.remove(listing)
    cmd = ["sox", "-R", raw, "-b", "16", dst]
    if seconds:
        cmd += ["trim", "0", str(seconds)]
    run_quiet(cmd + ["gain", "-n", "-1"])
    os.remove(raw)


def speech_clips(count=400):
    clips = []
    for syllable in sorted(os.listdir(GCIN_VOICE)):
        sub = os.path.join(GCIN_VOICE, syllable)
        clips += sorted(os.path.join(sub, f) for f in os.listdir(sub) if f.endswith(".ogg"))
    return clips[:: max(1, len(clips) // count)]


def speech(folder, rate, seconds, channels=2, name="speech"):
    listing = os.path.join(folder, f"{name}.txt")
    with open(listing, "w") as f:
        for clip in speech_clips():
            f.write("file '%s'\n" % clip.replace("'", "'\\''"))
    raw = os.path.join(folder, f"{name}-raw.wav")
    run_quiet(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0",
               "-i", listing, "-af", "apad=pad_dur=0.15", "-ac", "1", "-ar", str(rate),
               "-c:a", "pcm_s16le", raw])
    dst = os.path.join(folder, f"{name}.wav")
    to_wav(raw, dst, rate, seconds, channels=channels)
    return dst


def build_recordings(args, folder):
    """bench/compare's recordings at 44.1 kHz stereo: the WAV files given, or music and speech.
    Returns (kind, path) pairs."""
    items = []
    if args.wav_dir:
        names = sorted(f for f in os.listdir(args.wav_dir) if f.lower().endswith(".wav"))
        if not names:
            sys.exit(f"no .wav files in {args.wav_dir}")
        for i, name in enumerate(names):
            dst = os.path.join(folder, f"given{i:02d}.wav")
            to_wav(os.path.join(args.wav_dir, name), dst, 44100, args.seconds or None)
            items.append((os.path.splitext(name)[0][:12], dst))
        return items
    tracks = sorted(os.path.join(SINGULARITY, f) for f in os.listdir(SINGULARITY)
                    if f.endswith(".ogg"))
    for i, track in enumerate(tracks[: args.music_tracks]):
        dst = os.path.join(folder, f"music{i}.wav")
        to_wav(track, dst, 44100, args.seconds, start=20)
        items.append((f"music{i}", dst))
    items.append(("speech", speech(folder, 44100, args.seconds)))
    return items


def lmms(*names):
    return [os.path.join(LMMS, n) for n in names]


# bench/quality's items beside the music tracks and the speech: name, sources, gap (s).
QUALITY_ITEMS = [
    ("piano", lmms("instruments/piano02.ogg", "instruments/piano01.ogg"), 0.2),
    ("flute", lmms("instruments/flute01.ogg"), 0.0),
    ("organ", lmms("instruments/church_organ01.ogg"), 0.0),
    ("solos", lmms("instruments/trumpet01.ogg", "instruments/violin_fingered01.ogg",
                   "instruments/cello01.ogg", "instruments/steel_guitar01.ogg",
                   "instruments/e_piano_accord02.ogg"), 0.1),
    ("drums", lmms("beats/break01.ogg", "beats/break02.ogg", "beats/break03.ogg",
                   "beats/jungle01.ogg") * 2, 0.0),
    ("bells", lmms("stringsnpads/bell_choir01.ogg", "misc/dong01.ogg", "misc/dong02.ogg",
                   "misc/dong03.ogg") +
     [os.path.join(FREEDESKTOP, "bell.oga"), os.path.join(FREEDESKTOP, "complete.oga")], 0.1),
    ("crowd", lmms("misc/raving_crowd01.ogg", "misc/applause01.ogg", "misc/applause01.ogg"),
     0.0),
]


def build_quality_corpus(folder, seconds, music_tracks=3):
    """bench/quality's items at 44.1 kHz stereo, `seconds` long at most (each at least 10 s):
    music mixes, solo instruments, drums, bells, crowd noise and speech. Returns (name, path)."""
    items = []
    tracks = sorted(os.path.join(SINGULARITY, f) for f in os.listdir(SINGULARITY)
                    if f.endswith(".ogg"))
    # Spread over the album, which moves from ambient to driving pieces.
    step = max(1, len(tracks) // music_tracks)
    for i, track in enumerate(tracks[::step][:music_tracks]):
        dst = os.path.join(folder, f"music{i}.wav")
        to_wav(track, dst, 44100, seconds, start=20)
        items.append((f"music{i}", dst))
    for name, sources, gap in QUALITY_ITEMS:
        dst = os.path.join(folder, f"{name}.wav")
        concatenate(sources, dst, 44100, 2, gap=gap, seconds=seconds)
        items.append((name, dst))
    items.append(("speech", speech(folder, 44100, seconds)))
    return items
