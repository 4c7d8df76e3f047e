#!/usr/bin/env bash
# Makes the seed corpus of the input harness (fuzz_input) in corpus/input/: small sound files
# of every container the tool reads, written by sox and ffmpeg to files and to pipes (which
# leaves the streaming placeholders in their headers), and truncated copies. Each seed is one
# control byte (see InputFuzz.cpp) before the file's bytes. The seeds are kept in the
# repository; this script says how they were made and remakes them (sox and ffmpeg needed).
#
#   tests/fuzz/make-input-seeds.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/corpus/input"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"

# seed NAME CONTROL FILE: the control byte (two hex digits) and the file's bytes.
seed() {
  { printf "\\x$2"; cat "$3"; } >"$out/$1"
}
# cut NAME CONTROL FILE BYTES: the same with the file's last BYTES bytes missing.
cut_seed() {
  local size
  size=$(stat -c %s "$3")
  { printf "\\x$2"; head -c $((size - $4)) "$3"; } >"$out/$1"
}
tone() {  # tone SECONDS sox-output-options...: a short two-tone sweep
  local seconds=$1
  shift
  sox -n "$@" synth "$seconds" sine 300-3000 sine 440
}
ff() {  # ff SECONDS RATE CHANNELS ffmpeg-output-options...
  local seconds=$1 rate=$2 channels=$3
  shift 3
  ffmpeg -v error -f lavfi -i "sine=frequency=500:sample_rate=$rate:duration=$seconds" \
    -ac "$channels" "$@"
}

# Control bytes: 00 the input decides the mode, 1152-frame reads; 01 mono; 02 stereo; 04
# --downmix; 08 --no-resample; 10-70 other read sizes; 80 the pipe gets small pieces.
tone 0.002 -r 44100 -c 2 -b 16 "$tmp/s16.wav"
seed wav_s16_stereo_44100 00 "$tmp/s16.wav"
cut_seed wav_s16_truncated 00 "$tmp/s16.wav" 60
tone 0.002 -r 44100 -c 2 -b 16 -t wav - | cat >"$tmp/s16-pipe.wav"
seed wav_s16_placeholder 80 "$tmp/s16-pipe.wav"
cut_seed wav_s16_placeholder_cut 31 "$tmp/s16-pipe.wav" 3
tone 0.01 -r 11025 -c 1 -b 8 "$tmp/u8.wav"
seed wav_u8_mono_11025_resampled 02 "$tmp/u8.wav"
tone 0.002 -r 48000 -c 2 -b 24 "$tmp/s24.wav"
seed wav_s24_stereo_48000_mono 21 "$tmp/s24.wav"
tone 0.003 -r 22050 -c 1 -e floating-point -b 32 "$tmp/f32.wav"
seed wav_float_mono_22050 40 "$tmp/f32.wav"
tone 0.002 -r 32000 -c 1 -e floating-point -b 64 "$tmp/f64.wav"
seed wav_double_mono_32000 52 "$tmp/f64.wav"
tone 0.001 -r 32000 -c 4 -b 16 "$tmp/quad.wav"
seed wav_quad_downmix 04 "$tmp/quad.wav"
seed wav_quad_refused 00 "$tmp/quad.wav"
ff 0.001 48000 6 -c:a pcm_s16le -f wav "$tmp/six.wav"
seed wav_5.1_downmix_mono 05 "$tmp/six.wav"
tone 0.02 -r 8000 -c 1 -e u-law "$tmp/ulaw.wav"
seed wav_ulaw_8000_resampled 60 "$tmp/ulaw.wav"
seed wav_ulaw_8000_no_resample 08 "$tmp/ulaw.wav"
tone 0.05 -r 7000 -c 1 -e ima-adpcm "$tmp/ima.wav"
seed wav_ima_adpcm_7000 70 "$tmp/ima.wav"
ff 0.002 44100 2 -c:a pcm_s16le -rf64 always -f wav "$tmp/rf64.wav"
seed rf64_s16_stereo 00 "$tmp/rf64.wav"
# ffmpeg's RF64 on standard output (0 in every ds64 length), saved to a file: once read as
# empty from a file.
ff 0.002 44100 2 -c:a pcm_s16le -rf64 always -f wav - >"$tmp/rf64-pipe.wav"
seed rf64_s16_placeholder 82 "$tmp/rf64-pipe.wav"
tone 0.002 -r 44100 -c 2 -b 16 "$tmp/s16.w64"
seed w64_s16_stereo 00 "$tmp/s16.w64"
tone 0.002 -r 44100 -c 2 -b 16 -t w64 - | cat >"$tmp/s16-pipe.w64"
seed w64_s16_placeholder 80 "$tmp/s16-pipe.w64"
tone 0.002 -r 44100 -c 2 -b 16 "$tmp/s16.aiff"
seed aiff_s16_stereo 00 "$tmp/s16.aiff"
cut_seed aiff_s16_truncated 10 "$tmp/s16.aiff" 40
# sox's AIFF placeholder (0x7F000000), saved to a file: once refused as truncated.
tone 0.002 -r 44100 -c 2 -b 16 -t aiff - | cat >"$tmp/s16-pipe.aiff"
seed aiff_s16_placeholder 80 "$tmp/s16-pipe.aiff"
ff 0.002 24000 1 -c:a pcm_s16le -f caf "$tmp/s16.caf"
seed caf_s16_mono_24000 00 "$tmp/s16.caf"
ff 0.002 16000 2 -c:a pcm_s16le -f caf - | cat >"$tmp/s16-pipe.caf"
seed caf_s16_stream 80 "$tmp/s16-pipe.caf"
cut_seed caf_s16_truncated 00 "$tmp/s16.caf" 30
tone 0.01 -r 16000 -c 1 -b 16 "$tmp/s16.flac"
seed flac_s16_mono_16000 00 "$tmp/s16.flac"
cut_seed flac_truncated 02 "$tmp/s16.flac" 20
ls -l "$out" >&2
