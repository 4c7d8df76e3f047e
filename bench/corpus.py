"""Recordings for the benchmark scripts, from Debian packages that ship music, instruments,
sounds and voices under free licences (scripts/deps.sh installs them as MPENC_BENCH_PACKAGES;
each package's licence is in /usr/share/doc/<package>/copyright):

- singularity-music (CC BY-SA 3.0): game soundtrack tracks, full mixes;
- gcin-voice (CC BY-SA): spoken Mandarin syllables, one real voice;
- lmms-common (GPL-2+): LMMS's sample library, real recordings of solo instruments, drum
  breaks, bells, applause and crowd noise, synthesizer loops;
- sound-theme-freedesktop (CC BY-SA / GPL): desktop sounds, among them a bell;
- fluid-soundfont-gm (MIT): the FluidR3 General MIDI sound font, sampled instruments that
  fluidsynth (LGPL) plays from MIDI files written here (harpsichord, glockenspiel, tubular
  bells, nylon guitar, choir, castanets, a band);
- espeak-ng (GPL-3+): speech synthesis in many languages and voices, of sentences written here;
- asterisk-core-sounds-{en,fr,ru}-g722 (CC BY-SA 3.0): telephone prompts read by three women in
  American English, Canadian French and Russian, recorded at 16 kHz: real voices.

Pure tones, sweeps, rain and a crowd of hand claps are made here with numpy, the claps from
LMMS's recorded ones. Every item is written as 16-bit WAV at 44.1 kHz stereo, peak
normalised to -1 dBFS; sources that are mono (all the speech) stay mono in both channels.

QUALITY_CORPUS fixes bench/quality's items and, by name, the half each belongs to: the
tuning half (the eleven items the improved encoding was first tuned on, and more of each kind)
and the held-out half, which the tuning never looks at and every change is checked on.
(Five of LMMS's samples, among them its harpsichord and wind chimes, are Vorbis inside WAV,
which neither ffmpeg nor sox decodes: they are left out.) Each
kind that stresses a model has items in both halves. long_programme is bench/compare's
input, generated_programme bench/cost's.
"""

import concurrent.futures
import os
import struct
import subprocess
import sys
import wave

import numpy as np

SINGULARITY = "/usr/share/games/singularity/music"
GCIN_VOICE = "/usr/share/gcin-voice/ogg"
LMMS = "/usr/share/lmms/samples"
FREEDESKTOP = "/usr/share/sounds/freedesktop/stereo"
SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
# A second, smaller General MIDI font (timgm6mb-soundfont, GPL-2): other samples of the same
# instruments.
SMALL_FONT = "/usr/share/sounds/sf2/TimGM6mb.sf2"
PROMPTS = "/usr/share/asterisk/sounds"
RATE = 44100

TUNING = "tuning"
HELDOUT = "heldout"
HALVES = (TUNING, HELDOUT)


def run_quiet(cmd):
    """Runs cmd, which must succeed; its error output goes into the exception."""
    proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed ({proc.returncode}) on {' '.join(cmd[1:])[:300]}"
                           f"...: {proc.stderr.decode(errors='replace').strip()[-2000:]}")


def to_wav(src, dst, rate, seconds=None, start=0.0, channels=2):
    cmd = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-ss", str(start), "-i", src]
    if seconds:
        cmd += ["-t", str(seconds)]
    run_quiet(cmd + ["-ac", str(channels), "-ar", str(rate), "-c:a", "pcm_s16le", dst])


def duration(path):
    proc = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                           "default=noprint_wrappers=1:nokey=1", path],
                          check=True, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return float(proc.stdout.strip())


def concatenate(sources, dst, rate, channels, gap=0.0, seconds=None, at_least=0.0):
    """The sources one after another (each followed by `gap` seconds of silence), peak
    normalised to -1 dBFS: samples from a library come at any level. The list is repeated
    until it lasts `at_least` seconds."""
    sources = list(sources)
    if at_least:
        once = sum(duration(s) + gap for s in sources)
        sources = sources * max(1, int(np.ceil(at_least / max(once, 0.1))))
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
    normalise(raw, dst, seconds)
    os.remove(raw)


def normalise(src, dst, seconds=None):
    cmd = ["sox", "-R", src, "-b", "16", dst]
    if seconds:
        cmd += ["trim", "0", str(seconds)]
    run_quiet(cmd + ["gain", "-n", "-1"])


def read_float(path, rate=RATE):
    """A recording decoded to float stereo at `rate`: array (frames, 2)."""
    proc = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-f", "f32le",
                           "-ac", "2", "-ar", str(rate), "-"], check=True, capture_output=True)
    return np.frombuffer(proc.stdout, dtype="<f4").astype(np.float64).reshape(-1, 2)


def write_float(dst, x, seconds=None):
    """x: float stereo at RATE, written as 16-bit WAV peak normalised to -1 dBFS."""
    peak = max(np.abs(x).max(), 1e-9)
    pcm = np.round(x / peak * 0.891 * 32767).astype("<i2")
    if seconds:
        pcm = pcm[: int(seconds * RATE)]
    with wave.open(dst, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(np.ascontiguousarray(pcm).tobytes())


def lmms(*names):
    return [os.path.join(LMMS, n) for n in names]


# ---------------------------------------------------------------------------------------------
# Speech


def speech_clips(count=400, offset=0):
    clips = []
    for syllable in sorted(os.listdir(GCIN_VOICE)):
        sub = os.path.join(GCIN_VOICE, syllable)
        clips += sorted(os.path.join(sub, f) for f in os.listdir(sub) if f.endswith(".ogg"))
    step = max(1, len(clips) // count)
    return clips[offset::step][:count]


def speech(folder, rate, seconds, channels=2, name="speech"):
    listing = os.path.join(folder, f"{name}.txt")
    with open(listing, "w") as f:
        for clip in speech_clips():
            f.write("file '%s'\n" % clip.replace("'", "'\\''"))
    raw = os.path.join(folder, f"{name}-raw.wav")
    run_quiet(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0",
               "-i", listing, "-af", "apad=pad_dur=0.15", "-ac", "1", "-ar", str(rate),
               "-c:a", "pcm_s16le", raw])
    os.remove(listing)
    dst = os.path.join(folder, f"{name}.wav")
    to_wav(raw, dst, rate, seconds, channels=channels)
    os.remove(raw)
    return dst


# Sentences for the synthesized speech, written for this corpus.
SENTENCES = {
    "en-us+m3": "The morning train to the coast was late again, so we walked along the river, "
                "counted the boats and talked about the summer we spent fixing the old "
                "radio in my grandfather's shed. Nobody expected it to play, but it did.",
    "en-gb+f4": "Please listen carefully: the next departure from platform six calls at every "
                "station to the harbour. Tickets bought on board cost a little more, and "
                "bicycles are welcome in the last carriage only.",
    "de+f3": "Am Wochenende fahren wir mit dem Fahrrad an den See. Wenn das Wetter hält, "
             "schwimmen wir bis zur kleinen Insel und essen danach Kuchen im Garten meiner "
             "Schwester, die gerade Besuch aus Hamburg hat.",
    "fr+m2": "Ce matin, le marché était plein de monde. J'ai acheté des pommes, du fromage et "
             "un pain encore chaud, puis nous avons pris un café sur la place en regardant "
             "passer les cyclistes sous la pluie fine.",
    "es+f2": "Mañana por la tarde vamos a visitar a mis abuelos en el pueblo. Siempre nos "
             "preparan una sopa de verduras y nos cuentan historias de cuando no había "
             "teléfono y las cartas tardaban semanas en llegar.",
    "it+m4": "Dopo cena siamo usciti a passeggiare lungo il porto. Le barche dondolavano piano, "
             "qualcuno suonava la chitarra sul molo e l'aria profumava di sale e di limoni "
             "appena raccolti.",
}


def espeak(folder, name, seconds, voice, speed=150, pitch=50):
    raw = os.path.join(folder, f"{name}-raw.wav")
    text = SENTENCES[voice]
    run_quiet(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", raw, "--",
               text])
    dst = os.path.join(folder, f"{name}.wav")
    # The synthesizer writes 22.05 kHz mono; brought to 44.1 kHz, both channels alike.
    padded = raw + ".pad.wav"
    run_quiet(["sox", "-R", raw, "-r", str(RATE), "-c", "2", padded, "pad", "0.3", "0.5"])
    normalise(padded, dst, seconds)
    for f in (raw, padded):
        os.remove(f)
    return dst


def two_voices(folder, name, seconds, first, second):
    """Two synthesized speakers one after another, `seconds` in all."""
    a = espeak(folder, name + "-a", seconds / 2, first)
    b = espeak(folder, name + "-b", seconds / 2, second)
    dst = os.path.join(folder, f"{name}.wav")
    run_quiet(["sox", a, b, dst])
    os.remove(a)
    os.remove(b)
    return dst


def prompts(folder, name, seconds, voice):
    """Spoken prompts of one voice of the telephone prompt packages, a spread of them one after
    another, with short pauses."""
    sub = os.path.join(PROMPTS, voice)
    files = sorted(os.path.join(sub, f) for f in os.listdir(sub) if f.endswith(".g722"))
    dst = os.path.join(folder, f"{name}.wav")
    concatenate(files[3::20], dst, RATE, 2, gap=0.25, seconds=seconds, at_least=10)
    return dst


# ---------------------------------------------------------------------------------------------
# MIDI rendered through fluidsynth with the FluidR3 General MIDI sound font


def write_midi(path, notes, programs, bpm=120, division=480):
    """A type-0 MIDI file. notes: (start beat, length in beats, channel, key, velocity);
    programs: {channel: General MIDI program, 0-based}. Channel 9 is percussion."""
    events = []  # (tick, order, bytes): note-offs before note-ons at the same tick
    for ch, prog in programs.items():
        events.append((0, 0, bytes([0xC0 | ch, prog])))
    for start, length, ch, key, vel in notes:
        on = int(round(start * division))
        off = max(on + 1, int(round((start + length) * division)))
        events.append((on, 2, bytes([0x90 | ch, key, vel])))
        events.append((off, 1, bytes([0x80 | ch, key, 0])))
    events.sort(key=lambda e: (e[0], e[1]))
    tempo = 60_000_000 // bpm
    body = b"\x00\xff\x51\x03" + tempo.to_bytes(3, "big")
    now = 0
    for tick, _, data in events:
        body += varlen(tick - now) + data
        now = tick
    body += b"\x00\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, division))
        f.write(b"MTrk" + struct.pack(">I", len(body)) + body)


def varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def render_midi(folder, name, seconds, notes, programs, bpm, font=SOUND_FONT):
    mid = os.path.join(folder, f"{name}.mid")
    write_midi(mid, notes, programs, bpm)
    raw = os.path.join(folder, f"{name}-raw.wav")
    run_quiet(["fluidsynth", "-n", "-i", "-q", "-g", "0.6", "-r", str(RATE), "-F", raw,
               font, mid])
    dst = os.path.join(folder, f"{name}.wav")
    normalise(raw, dst, seconds)
    os.remove(mid)
    os.remove(raw)
    return dst


def chord_notes(beats, step, pattern, chords, ch, vel, length=None, rng=None):
    """Broken chords: at every `step` beats the next chord tone given by `pattern` (indices into
    the chord), chords changing every `beats` beats."""
    notes = []
    t = 0.0
    total = beats * len(chords)
    i = 0
    while t < total:
        chord = chords[int(t // beats)]
        key = chord[pattern[i % len(pattern)] % len(chord)]
        v = vel if rng is None else int(np.clip(vel + rng.integers(-12, 13), 20, 127))
        notes.append((t, length or step * 1.5, ch, key, v))
        t += step
        i += 1
    return notes


# Chords as MIDI keys (C4 = 60).
AM, F, C, G, E, DM = ([57, 60, 64, 69, 72], [53, 57, 60, 65, 69], [48, 55, 60, 64, 67],
                      [43, 50, 55, 59, 62], [52, 56, 59, 64, 68], [50, 57, 62, 65, 69])


def midi_item(kind):
    """(notes, programs, bpm) of each MIDI-rendered item."""
    rng = np.random.default_rng(sum(map(ord, kind)))
    if kind == "nylon":  # finger-picked nylon-string guitar
        notes = chord_notes(4, 0.5, [0, 2, 1, 3, 2, 4, 3, 2], [AM, F, C, G, AM, DM, E, AM], 0,
                            80, length=1.5, rng=rng)
        return notes, {0: 24}, 96
    if kind == "harpsmid":  # two running voices on a harpsichord
        scale = [0, 2, 3, 5, 7, 8, 11, 12]
        notes, t = [], 0.0
        for bar in range(12):
            root = [57, 62, 52, 57, 53, 50, 52, 57, 55, 60, 52, 57][bar]
            for k in range(16):
                notes.append((t + k * 0.25, 0.25, 0, root + 12 + scale[(k * 3 + bar) % 8], 90))
                if k % 2 == 0:
                    notes.append((t + k * 0.25, 0.5, 0, root - 12 + scale[(k // 2) % 5], 80))
            t += 4
        return notes, {0: 6}, 84
    if kind == "harpsi":  # harpsichord chords, broken and ornamented with trills
        notes, t = [], 0.0
        for i, c in enumerate([DM, G, AM, DM, F, C, G, AM, E, AM]):
            for j, key in enumerate(c):  # a rolled chord
                notes.append((t + j * 0.06, 1.8, 0, key, 95))
            for k in range(12):  # a trill on the top note
                notes.append((t + 2 + k / 12, 1 / 12, 0, c[-1] + 12 + (2 if k % 2 else 0), 85))
            notes.append((t + 3, 1.0, 0, c[0] - 12, 90))
            t += 4
        return notes, {0: 6}, 110
    if kind == "glock":  # glockenspiel, celesta and music box, high and sparse
        notes, t = [], 0.0
        melody = [84, 88, 91, 96, 93, 91, 88, 86, 84, 79, 81, 84, 88, 86, 84, 83]
        for rep in range(3):
            for i, key in enumerate(melody):
                notes.append((t, 0.9, rep % 3, key + (12 if rep == 2 else 0),
                              int(rng.integers(70, 120))))
                if i % 4 == 0:
                    notes.append((t, 2.0, (rep + 1) % 3, key - 12, 70))
                t += 0.5 if i % 3 else 0.75
        return notes, {0: 9, 1: 8, 2: 10}, 100
    if kind == "tubular":  # tubular bells and a vibraphone under them
        notes, t = [], 0.0
        peal = [72, 71, 69, 67, 65, 64, 62, 60]
        for rep in range(4):
            order = peal if rep % 2 == 0 else [peal[i] for i in (0, 2, 4, 6, 1, 3, 5, 7)]
            for key in order:
                notes.append((t, 3.0, 0, key, int(rng.integers(80, 120))))
                t += 0.75
            notes.append((t - 6, 4.0, 1, order[0] - 12, 60))
        return notes, {0: 14, 1: 11}, 90
    if kind == "castanet":  # castanets with rolls, claves, wood blocks, hand claps
        notes, t = [], 0.0
        for bar in range(10):
            for k in range(12):  # 12/8 against claves in three
                if (k in (0, 3, 6, 8, 10)) or rng.random() < 0.2:
                    notes.append((t + k / 3, 0.1, 9, 85, int(rng.integers(70, 127))))
                if k % 4 == 0:
                    notes.append((t + k / 3, 0.1, 9, 75, 100))
                if k in (2, 5, 9, 11):
                    notes.append((t + k / 3, 0.1, 9, 76 + (k % 2), 90))
            for r in range(8):  # a roll at the end of the bar
                notes.append((t + 3.0 + r / 8, 0.05, 9, 85, 60 + 7 * r))
            if bar % 2:
                notes.append((t + 1, 0.1, 9, 39, 110))
            t += 4
        return notes, {9: 0}, 100
    if kind == "congas":  # hand drums: congas, bongos, timbales
        notes, t = [], 0.0
        keys = [62, 63, 64, 60, 61, 65, 66]
        for bar in range(10):
            for k in range(16):
                if k % 2 == 0 or rng.random() < 0.45:
                    key = keys[int(rng.integers(0, len(keys)))] if k % 4 else 63
                    notes.append((t + k / 4, 0.2, 9, key, int(rng.integers(60, 127))))
            t += 4
        return notes, {9: 0}, 98
    if kind == "voice":  # one sustained voice (voice oohs), a slow tune
        tune = [(64, 2), (67, 1), (69, 1), (71, 3), (69, 1), (67, 2), (64, 2), (62, 2), (64, 4),
                (67, 2), (71, 1), (72, 1), (74, 3), (72, 1), (71, 2), (67, 2), (69, 4)]
        notes, t = [], 0.0
        for key, length in tune:
            notes.append((t, length, 0, key, 96))
            t += length
        return notes, {0: 53}, 80
    if kind == "choirmid":  # a choir of four voices (choir aahs), chords moving stepwise
        progression = [[48, 55, 64, 72], [50, 57, 65, 74], [52, 59, 67, 76], [53, 57, 65, 72],
                       [55, 59, 67, 74], [52, 60, 67, 76], [50, 57, 65, 77], [48, 55, 64, 72]]
        notes = []
        for i, chord in enumerate(progression):
            for j, key in enumerate(chord):
                notes.append((i * 2.5, 2.6, j % 2, key, 90 - 6 * j))
        return notes, {0: 52, 1: 52}, 60
    if kind == "pianomid":  # a grand piano: arpeggios, octaves, loud and soft
        notes = chord_notes(2, 0.125, [0, 1, 2, 3, 4, 3, 2, 1],
                            [[k + 12 for k in c] for c in [AM, DM, G, C, F, DM, E, AM]], 0, 70,
                            length=0.5, rng=rng)
        for i, c in enumerate([AM, DM, G, C, F, DM, E, AM]):
            notes.append((i * 2.0, 1.9, 0, c[0] - 12, 110 if i % 2 else 50))
            notes.append((i * 2.0, 1.9, 0, c[0] - 24, 110 if i % 2 else 50))
        return notes, {0: 0}, 100
    if kind == "band":  # piano, bass, strings, a saxophone and drums
        chords = [AM, F, C, G] * 2
        notes = chord_notes(4, 1.0, [0, 2, 3, 4], chords, 0, 70, length=0.9, rng=rng)
        for i, c in enumerate(chords):
            for b in range(4):
                notes.append((i * 4 + b, 0.9, 1, c[0] - 12 if b != 2 else c[0] - 5, 100))
            notes += [(i * 4, 4.0, 2, k, 55) for k in c[:3]]
            for b in range(8):
                t = i * 4 + b / 2
                notes.append((t, 0.2, 9, 42, 70))
                if b % 4 == 0:
                    notes.append((t, 0.2, 9, 36, 110))
                if b % 4 == 2:
                    notes.append((t, 0.2, 9, 38, 105))
            if i % 4 == 0:
                notes.append((i * 4, 1.0, 9, 49, 100))
            if i % 2 == 1:
                for k, key in enumerate([c[2] + 12, c[3] + 12, c[4] + 12, c[3] + 12]):
                    notes.append((i * 4 + k, 0.9, 3, key, 95))
        return notes, {0: 0, 1: 33, 2: 48, 3: 65, 9: 0}, 112
    raise KeyError(kind)


def midi(folder, name, seconds, font=SOUND_FONT):
    notes, programs, bpm = midi_item(name)
    return render_midi(folder, name, seconds, notes, programs, bpm, font)


# ---------------------------------------------------------------------------------------------
# Generated with numpy


def fade(x, ms=10):
    n = min(len(x) // 2, int(ms * RATE / 1000))
    if n:
        ramp = np.sin(np.linspace(0, np.pi / 2, n)) ** 2
        x[:n] *= ramp[:, None] if x.ndim == 2 else ramp
        x[-n:] *= (ramp[::-1][:, None] if x.ndim == 2 else ramp[::-1])
    return x


def tones(folder, name, seconds):
    """Pure tones from 60 Hz to 16 kHz at levels from -6 to -50 dBFS, a beating pair, a chord of
    sines, and a square wave built from its harmonics below the Nyquist frequency."""
    pieces = []
    t = np.arange(int(0.9 * RATE)) / RATE
    for f, db in [(60, -6), (440, -12), (1000, -30), (3000, -6), (6000, -20), (10000, -12),
                  (14000, -18), (16000, -50), (2500, -40)]:
        s = 10 ** (db / 20) * np.sin(2 * np.pi * f * t)
        pieces.append(fade(np.stack([s, s], axis=1)))
        pieces.append(np.zeros((int(0.1 * RATE), 2)))
    t = np.arange(int(2 * RATE)) / RATE
    beat = 0.3 * (np.sin(2 * np.pi * 880 * t) + np.sin(2 * np.pi * 884 * t))
    pieces.append(fade(np.stack([beat, beat], axis=1)))
    chord = sum(0.15 * np.sin(2 * np.pi * f * t) for f in (261.6, 329.6, 392.0, 523.3))
    pieces.append(fade(np.stack([chord, 0.5 * chord], axis=1)))
    square = sum(np.sin(2 * np.pi * 220 * k * t) / k for k in range(1, 100, 2) if 220 * k < 20000)
    pieces.append(fade(np.stack([0.3 * square, 0.3 * np.sin(2 * np.pi * 3520 * t)], axis=1)))
    dst = os.path.join(folder, f"{name}.wav")
    write_float(dst, np.concatenate(pieces), seconds)
    return dst


def sweeps(folder, name, seconds):
    """Sine sweeps (logarithmic 20 Hz to 20 kHz up on the left, down on the right; linear),
    a vibrato tone, a band-limited sawtooth whose pitch glides, and tone bursts."""
    pieces = []
    n = int(5 * RATE)
    t = np.arange(n) / RATE
    k = np.log(1000.0)  # 20 Hz to 20 kHz
    phase = 2 * np.pi * 20 * 5 / k * (np.exp(k * t / 5) - 1)
    up = 0.5 * np.sin(phase)
    pieces.append(fade(np.stack([up, up[::-1]], axis=1)))
    t3 = t[: 3 * RATE]
    lin = 0.4 * np.sin(2 * np.pi * (200 * t3 + (8000 - 200) / 6 * t3 ** 2))
    vib = 0.4 * np.sin(2 * np.pi * 1500 * t3 + 40 * np.sin(2 * np.pi * 6 * t3))
    pieces.append(fade(np.stack([lin, vib], axis=1)))
    f0 = 110 * 2 ** (t3 / 1.5)  # a glide of two octaves
    ph = 2 * np.pi * np.cumsum(f0) / RATE
    saw = np.zeros_like(t3)
    for h in range(1, 120):
        saw += np.where(f0 * h < 19000, np.sin(h * ph) / h, 0.0)
    pieces.append(fade(np.stack([0.25 * saw, 0.25 * saw], axis=1)))
    burst = np.zeros(int(2 * RATE))
    for start in range(0, len(burst) - 900, 2 * 882):  # 20 ms on, 20 ms off
        burst[start:start + 882] = np.sin(2 * np.pi * 2000 * np.arange(882) / RATE)
    pieces.append(fade(np.stack([0.5 * burst, 0.5 * burst], axis=1), 1))
    dst = os.path.join(folder, f"{name}.wav")
    write_float(dst, np.concatenate(pieces), seconds)
    return dst


def speed(x, factor):
    """x played `factor` times faster (linear interpolation), for small pitch changes."""
    pos = np.arange(0, len(x) - 1, factor)
    return np.stack([np.interp(pos, np.arange(len(x)), x[:, c]) for c in range(2)], axis=1)


def applause(folder, name, seconds):
    """A crowd clapping: LMMS's recorded hand claps, each played thousands of times at random
    moments (a density that swells and fades), levels, places in the stereo image and pitches."""
    rng = np.random.default_rng(7)
    claps = [read_float(p) for p in lmms("drums/clap01.ogg", "drums/clap02.ogg",
                                         "drums/clap03.ogg", "drums/clap04.ogg",
                                         "misc/snaph01.ogg")]
    n = int((seconds or 15) * RATE)
    out = np.zeros((n + RATE, 2))
    t = 0.0
    while t < n / RATE:
        density = 25 + 35 * np.sin(np.pi * t / (n / RATE)) ** 2  # claps per second
        t += rng.exponential(1 / density)
        c = speed(claps[int(rng.integers(0, len(claps)))], rng.uniform(0.85, 1.2))
        c = c[: RATE // 2].mean(axis=1)
        pan = rng.uniform(0, 1)
        gain = 10 ** (rng.uniform(-25, 0) / 20)
        start = int(t * RATE)
        end = min(len(out), start + len(c))
        out[start:end, 0] += gain * (1 - pan) * c[: end - start]
        out[start:end, 1] += gain * pan * c[: end - start]
    dst = os.path.join(folder, f"{name}.wav")
    write_float(dst, out[:n], seconds)
    return dst


def rain(folder, name, seconds):
    """Rain: a bed of filtered noise and drops, each a short burst of band-passed noise with a
    fast decay, at random moments and places."""
    rng = np.random.default_rng(11)
    n = int((seconds or 15) * RATE)
    white = rng.standard_normal((n, 2))
    spectrum = np.fft.rfft(white, axis=0)
    f = np.fft.rfftfreq(n, 1 / RATE)
    shape = 1 / np.sqrt(np.maximum(f, 50) / 50) * (f < 16000)  # pink below 16 kHz
    bed = np.fft.irfft(spectrum * shape[:, None], n, axis=0)
    bed *= 0.05 / np.std(bed)
    out = bed
    drop_len = int(0.03 * RATE)
    decay = np.exp(-np.arange(drop_len) / (0.004 * RATE))
    for _ in range(int(120 * n / RATE)):
        start = int(rng.integers(0, n - drop_len))
        centre = rng.uniform(1500, 7000)
        tt = np.arange(drop_len) / RATE
        drop = decay * np.sin(2 * np.pi * centre * tt * (1 + 0.3 * tt / 0.03)) * \
            rng.uniform(0.02, 0.3)
        pan = rng.uniform(0, 1)
        out[start:start + drop_len, 0] += (1 - pan) * drop
        out[start:start + drop_len, 1] += pan * drop
    dst = os.path.join(folder, f"{name}.wav")
    write_float(dst, out, seconds)
    return dst


def layered(folder, name, seconds, sources, gains):
    """Several recordings played at once (each looped to the length), a mix of stems."""
    n = int((seconds or 15) * RATE)
    out = np.zeros((n, 2))
    for src, db in zip(sources, gains):
        x = read_float(src)
        x = np.tile(x, (int(np.ceil(n / len(x))), 1))[:n]
        out += 10 ** (db / 20) * x / max(np.abs(x).max(), 1e-9)
    dst = os.path.join(folder, f"{name}.wav")
    write_float(dst, out, seconds)
    return dst


# ---------------------------------------------------------------------------------------------
# bench/quality's corpus


def singularity_tracks():
    return sorted(os.path.join(SINGULARITY, f) for f in os.listdir(SINGULARITY)
                  if f.endswith(".ogg"))


def track(folder, name, seconds, index=None, title=None, start=20):
    tracks = singularity_tracks()
    src = tracks[index] if title is None else os.path.join(SINGULARITY, title + ".ogg")
    dst = os.path.join(folder, f"{name}.wav")
    to_wav(src, dst, RATE, seconds, start=start)
    return dst


def joined(sources, gap=0.0):
    def build(folder, name, seconds):
        dst = os.path.join(folder, f"{name}.wav")
        # Repeated only when shorter than 10 s: the items first tuned on stay as they were.
        concatenate(sources, dst, RATE, 2, gap=gap, seconds=seconds, at_least=10)
        return dst
    return build


def call(function, **kwargs):
    return lambda folder, name, seconds: function(folder, name, seconds, **kwargs)


# name, half, kind, builder(folder, name, seconds) -> path. The halves are fixed here, by name,
# so that every run grades the same split. The first eleven tuning items are the ones the
# improved encoding was first tuned on; their names and recordings are unchanged.
QUALITY_CORPUS = [
    # The album moves from ambient to driving pieces: tracks 0, 4 and 8 of its 13.
    ("music0", TUNING, "full mix", call(track, index=0)),
    ("music1", TUNING, "full mix", call(track, index=4)),
    ("music2", TUNING, "full mix", call(track, index=8)),
    ("piano", TUNING, "struck strings", joined(lmms("instruments/piano02.ogg",
                                                    "instruments/piano01.ogg"), 0.2)),
    ("flute", TUNING, "solo wind", joined(lmms("instruments/flute01.ogg"))),
    ("organ", TUNING, "pipe organ", joined(lmms("instruments/church_organ01.ogg"))),
    ("solos", TUNING, "solo instruments", joined(lmms(
        "instruments/trumpet01.ogg", "instruments/violin_fingered01.ogg",
        "instruments/cello01.ogg", "instruments/steel_guitar01.ogg",
        "instruments/e_piano_accord02.ogg"), 0.1)),
    ("drums", TUNING, "transients", joined(lmms("beats/break01.ogg", "beats/break02.ogg",
                                                "beats/break03.ogg", "beats/jungle01.ogg") * 2)),
    ("bells", TUNING, "bells", joined(lmms("stringsnpads/bell_choir01.ogg", "misc/dong01.ogg",
                                           "misc/dong02.ogg", "misc/dong03.ogg") +
                                      [os.path.join(FREEDESKTOP, "bell.oga"),
                                       os.path.join(FREEDESKTOP, "complete.oga")], 0.1)),
    ("crowd", TUNING, "applause", joined(lmms("misc/raving_crowd01.ogg", "misc/applause01.ogg",
                                              "misc/applause01.ogg"))),
    ("speech", TUNING, "speech, Mandarin, mono",
     lambda folder, name, seconds: speech(folder, RATE, seconds)),
    ("nylon", TUNING, "plucked strings", midi),
    ("pizz", TUNING, "plucked strings", joined(lmms(
        "instruments/violin_pizzicato01.ogg", "instruments/bassslap01.ogg",
        "instruments/bassslap02.ogg", "latin/latin_guitar02.ogg"), 0.1)),
    ("harpsmid", TUNING, "harpsichord", midi),
    ("clicks", TUNING, "transients", joined(lmms(
        "drums/clap01.ogg", "drums/rim01.ogg", "drums/sidestick01.ogg", "misc/snaph01.ogg",
        "misc/metronome01.ogg", "drums/clap03.ogg", "drums/shaker01.ogg",
        "drums/hihat_closed02.ogg", "drums/snare_acoustic01.ogg", "drums/clav01.ogg"),
        0.25)),
    ("choir", TUNING, "choir", joined(lmms("stringsnpads/chorus01.ogg",
                                           "stringsnpads/chorus02.ogg",
                                           "stringsnpads/rave_choir01.ogg"))),
    ("speechen", TUNING, "speech, English, two voices, mono",
     call(two_voices, first="en-us+m3", second="en-gb+f4")),
    ("prompten", TUNING, "speech, a real English voice, mono",
     call(prompts, voice="en_US_f_Allison")),
    ("promptru", TUNING, "speech, a real Russian voice, mono",
     call(prompts, voice="ru_RU_f_IvrvoiceRU")),
    ("tones", TUNING, "pure tones", tones),
    ("electro", TUNING, "electronic", joined(lmms(
        "beats/electro_beat01.ogg", "bassloops/techno_synth01.ogg", "effects/filter_sweep01.ogg",
        "beats/electro_beat02.ogg", "bassloops/tb303_01.ogg"))),

    ("mixa", HELDOUT, "full mix", call(track, title="Advanced Simulacra", start=30)),
    ("mixb", HELDOUT, "full mix", call(track, title="Deprecation", start=30)),
    ("band", HELDOUT, "full mix, a band (MIDI)", midi),
    ("stems", HELDOUT, "full mix of stems", call(layered, sources=lmms(
        "beats/break03.ogg", "basses/bass01.ogg", "stringsnpads/strings01.ogg",
        "instruments/e_piano_accord01.ogg"), gains=[0, -6, -8, -6])),
    ("pianomid", HELDOUT, "struck strings", midi),
    ("guitar", HELDOUT, "plucked strings", joined(lmms(
        "instruments/steel_guitar01.ogg", "latin/latin_guitar01.ogg",
        "latin/latin_guitar03.ogg"), 0.1)),
    ("harpsi", HELDOUT, "harpsichord (MIDI, another font)", call(midi, font=SMALL_FONT)),
    ("glock", HELDOUT, "bells, glockenspiel", midi),
    ("tubular", HELDOUT, "bells", midi),
    ("chimes", HELDOUT, "bells", joined(lmms("stringsnpads/bell_choir02.ogg",
                                             "misc/metalish_dong01.ogg",
                                             "misc/electric_ping01.ogg") +
                                        [os.path.join(FREEDESKTOP, "phone-incoming-call.oga"),
                                         os.path.join(FREEDESKTOP,
                                                      "alarm-clock-elapsed.oga")], 0.1)),
    ("castanet", HELDOUT, "transients", midi),
    ("congas", HELDOUT, "hand drums", midi),
    ("applause", HELDOUT, "applause", applause),
    ("rain", HELDOUT, "rain", rain),
    ("voice", HELDOUT, "solo voice (MIDI)", midi),
    ("choirmid", HELDOUT, "choir (MIDI)", midi),
    ("speechde", HELDOUT, "speech, German and French, mono",
     call(two_voices, first="de+f3", second="fr+m2")),
    ("speeches", HELDOUT, "speech, Spanish and Italian, mono",
     call(two_voices, first="es+f2", second="it+m4")),
    ("promptfr", HELDOUT, "speech, a real French voice, mono",
     call(prompts, voice="fr_CA_f_June")),
    ("sweeps", HELDOUT, "sweeps and tone bursts", sweeps),
    ("techno", HELDOUT, "electronic", joined(lmms(
        "bassloops/techno_synth02.ogg", "beats/909beat01.ogg", "bassloops/techno_synth03.ogg",
        "bassloops/rave_bass01.ogg", "beats/house_loop01.ogg", "bassloops/techno_synth04.ogg"))),
]

QUALITY_NAMES = [name for name, _, _, _ in QUALITY_CORPUS]
assert len(set(QUALITY_NAMES)) == len(QUALITY_NAMES)


def half_of(name):
    """The half an item of the corpus belongs to; None for items given from outside."""
    for n, half, _, _ in QUALITY_CORPUS:
        if n == name:
            return half
    return None


def build_quality_corpus(folder, seconds, names=None, jobs=4):
    """bench/quality's items at 44.1 kHz stereo, `seconds` long at most (each at least 10 s),
    in the order of QUALITY_CORPUS. names: the items to build (all by default).
    Returns (name, half, path) triples."""
    chosen = [e for e in QUALITY_CORPUS if names is None or e[0] in names]
    with concurrent.futures.ThreadPoolExecutor(max(1, jobs)) as pool:
        paths = list(pool.map(lambda e: e[3](folder, e[0], seconds), chosen))
    out = []
    for (name, half, _, _), path in zip(chosen, paths):
        with wave.open(path, "rb") as w:
            length = w.getnframes() / w.getframerate()
        if length < min(10.0, seconds or 10.0) - 0.05:
            sys.exit(f"corpus: {name} lasts {length:.1f} s, less than 10 s")
        out.append((name, half, path))
    return out


# ---------------------------------------------------------------------------------------------
# bench/cost's input


def write_wav(path, pcm, rate):
    """pcm: int16 array of shape (frames, 2)."""
    with wave.open(path, "wb") as w:
        w.setnchannels(pcm.shape[1])
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.ascontiguousarray(pcm, dtype="<i2").tobytes())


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
# bench/compare's inputs


def long_programme(folder, minutes, excerpt=60.0):
    """bench/compare's input: excerpts of `excerpt` seconds (from 20 s in) of every track of the
    soundtrack album in turn, from ambient to driving pieces, joined until they last `minutes`
    (44.1 kHz stereo). Returns the path and the tracks' titles."""
    dst = os.path.join(folder, "programme.wav")
    tracks = singularity_tracks()
    # Every other track first, so that a short programme still spans the album.
    tracks = tracks[::2] + tracks[1::2]
    clips, chosen, total = [], [], 0.0
    for i, t in enumerate(tracks * int(np.ceil(minutes * 60 / excerpt / len(tracks)) + 1)):
        if total >= minutes * 60:
            break
        start = 20.0 if duration(t) > excerpt + 20 else 0.0
        clip = os.path.join(folder, f"clip{i:03d}.wav")
        to_wav(t, clip, RATE, excerpt, start=start)
        clips.append(clip)
        chosen.append(os.path.splitext(os.path.basename(t))[0])
        total += duration(clip)
    listing = dst + ".txt"
    with open(listing, "w") as f:
        for clip in clips:
            f.write("file '%s'\n" % clip.replace("'", "'\\''"))
    run_quiet(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0",
               "-i", listing, "-t", str(minutes * 60), "-c:a", "pcm_s16le", dst])
    for f in clips + [listing]:
        os.remove(f)
    return dst, chosen
