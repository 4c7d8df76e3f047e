#!/usr/bin/env bash
# gst-launch-1.0 pipelines through the mpencaudioenc element of the build tree.
#   pipelines.sh MPENC_TOOL WORK_DIR
# 1. audiotestsrc's samples, written to a WAV file on one branch and encoded by the element on
#    the other, give byte for byte the tool's stream of that WAV file with the same options.
# 2. The element's frames through mpegaudioparse and mpegtsmux give a transport stream whose
#    audio lasts, as ffprobe reads it, no less than the input and less than a frame more.
# GST_PLUGIN_PATH must name the plugin's folder.
set -euo pipefail
tool=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# rate channels buffers samplesperbuffer wave | element properties | the tool's options
cases=(
  "48000 2 40 1000 ticks||"
  "44100 1 23 1001 pink-noise||"
  "32000 2 17 999 sine|layer=1 encoding=reference crc=true mode=stereo|--layer 1 --reference --crc --mode stereo"
  "22050 2 30 512 white-noise|bitrate=96 mode=dual emphasis=ccitt original=false copyright=true|--bitrate 96 --mode dual --emphasis ccitt --copy --copyright"
  "16000 1 5 700 square|bitrate=32|--bitrate 32"
  "48000 2 12 1000 sine|ancillary-bytes=64 crc=true|--ancillary-bytes 64 --crc"
)
i=0
for entry in "${cases[@]}"; do
  IFS='|' read -r source properties options <<<"$entry"
  read -r rate channels buffers per wave <<<"$source"
  i=$((i + 1))
  # shellcheck disable=SC2086 # the properties and options are words
  gst-launch-1.0 -q audiotestsrc num-buffers="$buffers" samplesperbuffer="$per" wave="$wave" \
    ! "audio/x-raw,format=S16LE,rate=$rate,channels=$channels" ! tee name=t \
    t. ! queue ! wavenc ! filesink location="$work/in$i.wav" \
    t. ! queue ! mpencaudioenc $properties ! filesink location="$work/gst$i.mp2" ||
    fail "case $i: the pipeline failed"
  # shellcheck disable=SC2086
  "$tool" -q $options "$work/in$i.wav" -o "$work/tool$i.mp2" || fail "case $i: the tool failed"
  [[ -s $work/gst$i.mp2 ]] || fail "case $i: the element wrote nothing"
  cmp "$work/gst$i.mp2" "$work/tool$i.mp2" || fail "case $i ($entry): the streams differ"
done
echo "element streams equal the tool's: ${#cases[@]} cases"

# rate layer instants (in buffers of 1000)
for entry in "48000 2 37000" "48000 2 41000" "44100 2 30000" "32000 1 20000" "24000 2 15000"; do
  read -r rate layer instants <<<"$entry"
  frame=$((layer == 1 ? 384 : 1152))
  ts="$work/ts-$rate-$layer-$instants.ts"
  gst-launch-1.0 -q audiotestsrc num-buffers=$((instants / 1000)) samplesperbuffer=1000 \
    ! "audio/x-raw,format=S16LE,rate=$rate,channels=2" ! mpencaudioenc layer="$layer" \
    ! mpegaudioparse ! mpegtsmux ! filesink location="$ts" || fail "$entry: the TS pipeline failed"
  duration=$(ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 "$ts" |
    sed -n 1p)
  # Input and stream lengths in samples; the stream may end up to a frame after the input.
  awk -v d="$duration" -v r="$rate" -v n="$instants" -v f="$frame" 'BEGIN {
    s = d * r
    if (s < n - 1 || s > n + f) { printf "%s: %.1f samples for %d\n", ARGV[0], s, n; exit 1 }
  }' || fail "$entry: the transport stream's audio lasts $duration s for $instants samples"
  echo "TS $entry: $duration s"
done
