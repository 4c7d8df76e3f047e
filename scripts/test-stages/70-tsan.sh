# ThreadSanitizer build of what runs on several threads: the library's thread-independence
# test (six encoders at once), the tool's parallel tests and its signal handling under parallel
# jobs, then the tool itself with -j on a batch of generated inputs of every rate, whose
# outputs must equal a one-job run's. Sourced by scripts/test, which provides mpenc_ensure_deps,
# $root and $jobs.
mpenc_ensure_deps

tsan_dir="$root/build/tsan"
mkdir -p "$tsan_dir"
echo "=== tsan: configure" >&2
cmake -S "$root" -B "$tsan_dir" -G Ninja -DMPENC_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMPENC_SANITIZE_THREAD=ON -DMPENC_BUILD_BENCH=OFF >"$tsan_dir.configure.log" 2>&1 ||
  { cat "$tsan_dir.configure.log" >&2; return 1; }
echo "=== tsan: build" >&2
cmake --build "$tsan_dir" -j "$jobs" --target test_roundtrip test_cli mpenc_cli

# A report fails the process at once, with both stacks of the race.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
echo "=== tsan: test" >&2
ctest --test-dir "$tsan_dir" --output-on-failure -j "$jobs" \
  -R '^(ThreadIndependence|CliParallel|CliSignals)\.'

echo "=== tsan: the tool with -j on a batch" >&2
tsan_work="$tsan_dir/batch"
rm -rf "$tsan_work"
mkdir -p "$tsan_work/in" "$tsan_work/parallel" "$tsan_work/sequential" "$tsan_work/wide"
tsan_inputs=()
tsan_i=0
for tsan_rate in 48000 44100 32000 24000 22050 16000 96000 8000; do
  tsan_input="$tsan_work/in/in$tsan_i.wav"
  ffmpeg -nostdin -loglevel error -f lavfi \
    -i "sine=frequency=$((220 * (tsan_i + 1))):sample_rate=$tsan_rate:duration=$((1 + tsan_i % 3))" \
    -ac $((1 + tsan_i % 2)) "$tsan_input"
  tsan_inputs+=("$tsan_input")
  tsan_i=$((tsan_i + 1))
done
# Fewer threads than inputs (each thread takes several jobs), then more than inputs.
"$tsan_dir/cli/mpenc" -q -j 3 -o "$tsan_work/parallel" "${tsan_inputs[@]}"
"$tsan_dir/cli/mpenc" -q -j 16 -l 1 -o "$tsan_work/wide" "${tsan_inputs[@]}"
"$tsan_dir/cli/mpenc" -q --jobs=1 -o "$tsan_work/sequential" "${tsan_inputs[@]}"
for tsan_input in "${tsan_inputs[@]}"; do
  tsan_name=$(basename "$tsan_input" .wav).mp2
  cmp "$tsan_work/parallel/$tsan_name" "$tsan_work/sequential/$tsan_name"
  [[ -s $tsan_work/wide/$(basename "$tsan_input" .wav).mp1 ]] ||
    { echo "=== tsan: no Layer I output for $tsan_input" >&2; return 1; }
done
# SIGTERM while four long encodes run on four threads: the handler's clean-up races with the
# workers, and nothing may be left in the output folder.
echo "=== tsan: SIGTERM during a parallel batch" >&2
mkdir -p "$tsan_work/long" "$tsan_work/stopped"
tsan_long=()
for tsan_i in 0 1 2 3; do
  ffmpeg -nostdin -loglevel error -f lavfi -i "anoisesrc=duration=60:sample_rate=48000:seed=$tsan_i" \
    -ac 2 "$tsan_work/long/long$tsan_i.wav"
  tsan_long+=("$tsan_work/long/long$tsan_i.wav")
done
"$tsan_dir/cli/mpenc" -q -j 4 -o "$tsan_work/stopped" "${tsan_long[@]}" &
tsan_pid=$!
for _ in $(seq 100); do
  [[ -n $(ls -A "$tsan_work/stopped") ]] && break
  sleep 0.05
done
sleep 0.3
kill -TERM "$tsan_pid"
tsan_status=0
wait "$tsan_pid" || tsan_status=$?
if ((tsan_status != 128 + 15)); then
  echo "=== tsan: the stopped batch exited with $tsan_status, not by SIGTERM" >&2
  return 1
fi
if [[ -n $(ls -A "$tsan_work/stopped") ]]; then
  echo "=== tsan: the stopped batch left files: $(ls -A "$tsan_work/stopped")" >&2
  return 1
fi
unset TSAN_OPTIONS
