# 64-bit x86 Windows: the packaged mpenc-<version>-win64.zip as an embedder uses it. Its DLL's
# exports and imports are checked; a C host (tests/windows/CapiHost.c) is built against the
# zip's header and import library with mingw-w64 and against libmpenc.so on Linux, and the two
# must write the same bytes, run under 64-bit Wine, for each case below; a program of the
# Microsoft toolchain's kind links the zip's mpenc.lib. Then the unit tests, golden stream
# hashes among them, cross-built for 64-bit Windows and run under Wine. Sourced by scripts/test,
# which provides mpenc_ensure_deps, $root and $jobs. MPENC_WIN64_BUILD moves the build tree.
mpenc_ensure_deps wine wine64 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 llvm clang lld \
  zip unzip

win64_dir=${MPENC_WIN64_BUILD:-$root/build/win64}

(
  set -euo pipefail
  mkdir -p "$win64_dir"
  echo "=== win64: package" >&2
  MPENC_PACKAGE_ARCHS=win64 MPENC_PACKAGE_BUILD_WIN64="$win64_dir/package-build" \
    "$root/scripts/package-windows" "$win64_dir/package" >"$win64_dir/package.log" 2>&1 ||
    { cat "$win64_dir/package.log" >&2; exit 1; }
  zip=$(tail -n 1 "$win64_dir/package.log")
  rm -rf "$win64_dir/unpacked"
  mkdir -p "$win64_dir/unpacked"
  unzip -q "$zip" -d "$win64_dir/unpacked"
  pkg=$(echo "$win64_dir/unpacked"/mpenc-*-win64)

  # The same library for Linux, as the reference for the streams and the exports.
  echo "=== win64: Linux library" >&2
  linux_dir="$win64_dir/linux"
  cmake -S "$root" -B "$linux_dir" -G Ninja -DMPENC_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DMPENC_BUILD_CLI=OFF -DMPENC_BUILD_BENCH=OFF \
    >"$linux_dir.configure.log" 2>&1 || { cat "$linux_dir.configure.log" >&2; exit 1; }
  cmake --build "$linux_dir" -j "$jobs" --target mpenc >"$linux_dir.build.log" 2>&1 ||
    { cat "$linux_dir.build.log" >&2; exit 1; }

  # The DLL exports what libmpenc.so exports, the five-slot entry points and the functions mpenc.h
  # declares, and so does the zip's .def; it imports only system DLLs.
  echo "=== win64: exports and imports" >&2
  dump=$(x86_64-w64-mingw32-objdump -p "$pkg/mpenc.dll")
  exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
    sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
  declared=$({
    echo CreateMpEncoder
    echo GetInterfaceVersion
    sed -n 's/.*MPENC_C_CALL \(mpenc_[a-z0-9_]*\)(.*/\1/p' "$root/include/mpenc/mpenc.h"
  } | sort | tr '\n' ' ')
  linux_exports=$(nm -D --defined-only "$linux_dir/libmpenc.so" |
    sed -n 's/^[0-9a-f]* [TtWwDdRrBb] \([A-Za-z_][A-Za-z0-9_]*\)$/\1/p' | sort | tr '\n' ' ')
  def_exports=$(sed -n '/^EXPORTS/,$s/^\s\+\([A-Za-z_][A-Za-z0-9_]*\)\s*$/\1/p' "$pkg/mpenc.def" |
    sort | tr '\n' ' ')
  imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
  echo "exports: $exports" >&2
  echo "imports: $imports" >&2
  [[ $exports == "$declared" && $exports == "$linux_exports" && $exports == "$def_exports" ]] || {
    echo "=== win64: wrong exports; mpenc.h declares: $declared" >&2
    echo "libmpenc.so exports: $linux_exports" >&2
    echo "mpenc.def lists: $def_exports" >&2
    exit 1
  }
  for import in $imports; do
    case $import in
      kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | ntdll.dll) ;;
      *) echo "=== win64: imports a non-system DLL: $import" >&2; exit 1 ;;
    esac
  done

  # The host, built the way the zip's README says: for Linux against libmpenc.so, for Windows
  # against the zip with -lmpenc; the Windows program runs beside a copy of the DLL.
  echo "=== win64: hosts" >&2
  host_dir="$win64_dir/host"
  rm -rf "$host_dir"
  mkdir -p "$host_dir/linux" "$host_dir/windows"
  cflags=(-std=c99 -O2 -Wall -Wextra -pedantic -Werror)
  gcc "${cflags[@]}" -I "$root/include" "$root/tests/windows/CapiHost.c" -L "$linux_dir" \
    -lmpenc -Wl,-rpath,"$linux_dir" -o "$host_dir/linux/capi_host"
  x86_64-w64-mingw32-gcc "${cflags[@]}" -I "$pkg/include" "$root/tests/windows/CapiHost.c" \
    -L "$pkg" -lmpenc -o "$host_dir/windows/capi_host.exe"
  clang --target=x86_64-pc-windows-msvc -ffreestanding "${cflags[@]}" -I "$pkg/include" \
    -c "$root/tests/windows/MsvcLinkHost.c" -o "$host_dir/msvc_link_host.obj"
  lld-link /nologo /entry:mainCRTStartup /subsystem:console /nodefaultlib \
    "$host_dir/msvc_link_host.obj" "$pkg/mpenc.lib" /out:"$host_dir/windows/msvc_link_host.exe"
  cp "$pkg/mpenc.dll" "$host_dir/windows/"
  for exe in capi_host msvc_link_host; do
    host_imports=$(x86_64-w64-mingw32-objdump -p "$host_dir/windows/$exe.exe" |
      sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | grep -v -x -e kernel32.dll -e msvcrt.dll |
      tr '\n' ' ')
    [[ $host_imports == "mpenc.dll " ]] ||
      { echo "=== win64: $exe.exe imports: $host_imports" >&2; exit 1; }
  done

  # Wine in a fresh 64-bit prefix of its own, with a persistent server while the programs run.
  # The first start (wineboot, and the services it leaves running) happens outside CTest, so
  # that no test's output pipe is held open by them.
  wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
  export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPREFIX="$win64_dir/wineprefix"
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  trap 'wineserver -k 2>/dev/null || true' EXIT
  wineserver -p
  "$wine64" wineboot -i >/dev/null 2>&1
  "$wine64" cmd /c exit >/dev/null 2>&1

  echo "=== win64: MSVC-style link" >&2
  status=0
  "$wine64" "$host_dir/windows/msvc_link_host.exe" || status=$?
  ((status == 0)) || { echo "=== win64: msvc_link_host failed at step $status" >&2; exit 1; }

  # Three seconds of fixed stereo PCM: a sweep on the left, a tone with noise on the right, a
  # stretch that clips and one of silence. Mono cases read it as one channel.
  input="$win64_dir/input.pcm"
  python3 - "$input" <<'PY'
import math, random, struct, sys
rate, rng, out = 44100, random.Random(25), bytearray()
for i in range(3 * rate):
    t = i / rate
    left = 0.6 * math.sin(2 * math.pi * (50 * t + (15000 - 50) * t * t / 6))
    right = 0.3 * math.sin(2 * math.pi * 997 * t) + 0.05 * (rng.random() - 0.5)
    if 1.0 <= t < 1.5:
        right *= 4
    if 2.0 <= t < 2.25:
        left = right = 0.0
    out += struct.pack("<hh", *(max(-32768, min(32767, round(v * 32768))) for v in (left, right)))
open(sys.argv[1], "wb").write(bytes(out))
PY

  # name: expected exit status, then the host's options. Both layers, MPEG-1 and MPEG-2 rates,
  # both encodings, CRC, every mode, the header bits, int16 and float input, buffers and the
  # callback, even and uneven blocks, the five-slot table, and a refused option.
  cases=(
    "l2-joint: 0 layer=2 rate=44100 channels=2 bitrate=192"
    "l2-stereo-crc-float-callback: 0 layer=2 rate=44100 bitrate=256 mode=0 crc=1 input=float sink=callback"
    "l2-mono-improved-crc: 0 layer=2 rate=48000 channels=1 bitrate=96 crc=1 encoding=1 block=1152"
    "l2-joint-improved: 0 layer=2 rate=44100 bitrate=160 mode=1 encoding=1 block=4096"
    "l2-dual-improved-48k: 0 layer=2 rate=48000 bitrate=384 mode=2 encoding=1 sink=callback"
    "l2-lsf-24k-improved: 0 layer=2 rate=24000 bitrate=96 encoding=1 input=float"
    "l2-lsf-22k-mono: 0 layer=2 rate=22050 channels=1 bitrate=64 crc=1"
    "l2-mono-nonstandard: 0 layer=2 rate=32000 channels=1 bitrate=320 nonstandard=1"
    "l1-stereo-crc: 0 layer=1 rate=44100 bitrate=384 mode=0 crc=1"
    "l1-mono-improved-float: 0 layer=1 rate=32000 channels=1 bitrate=128 encoding=1 input=float"
    "l1-lsf-dual-header-bits: 0 layer=1 rate=16000 bitrate=128 mode=2 crc=1 emphasis=1 private=1 copyright=1 original=1 block=384"
    "l1-joint-improved-crc: 0 layer=1 rate=48000 bitrate=256 mode=1 encoding=1 crc=1 sink=callback"
    "fiveslot-l2-joint-crc: 0 api=fiveslot layer=2 rate=44100 bitrate=192 mode=1 crc=1"
    "fiveslot-l1-mono: 0 api=fiveslot layer=1 rate=48000 channels=1 bitrate=192"
    "refused-bitrate: 1 layer=2 rate=44100 bitrate=200"
    "refused-mode-channels: 1 layer=1 channels=1 mode=0"
  )
  echo "=== win64: ${#cases[@]} cases, Windows against Linux" >&2
  failures=0
  for case in "${cases[@]}"; do
    name=${case%%:*}
    read -r expected args <<<"${case#*: }"
    read -r -a options <<<"$args"
    for side in linux windows; do
      runner=()
      exe="$host_dir/$side/capi_host"
      [[ $side == windows ]] && runner=("$wine64") && exe+=.exe
      status=0
      "${runner[@]}" "$exe" "$input" "$host_dir/$side/$name.mpa" "${options[@]}" \
        >"$host_dir/$side/$name.out" 2>"$host_dir/$side/$name.err" || status=$?
      sed -i 's/\r$//' "$host_dir/$side/$name.out" "$host_dir/$side/$name.err"
      echo "$status" >"$host_dir/$side/$name.status"
    done
    verdict=ok
    for part in status out err mpa; do
      cmp -s "$host_dir/linux/$name.$part" "$host_dir/windows/$name.$part" || verdict="differs in $part"
    done
    [[ $(cat "$host_dir/linux/$name.status") == "$expected" ]] ||
      verdict="exit status $(cat "$host_dir/linux/$name.status"), expected $expected"
    if [[ $expected == 0 && ! -s "$host_dir/linux/$name.mpa" ]]; then verdict="empty stream"; fi
    if [[ $verdict == ok ]]; then
      echo "  $name: $(wc -c <"$host_dir/linux/$name.mpa") bytes equal;" \
        "$(cat "$host_dir/linux/$name.out" "$host_dir/linux/$name.err" | head -n 1)" >&2
    else
      echo "  $name: $verdict" >&2
      sed 's/^/    linux:   /' "$host_dir/linux/$name.err" >&2
      sed 's/^/    windows: /' "$host_dir/windows/$name.err" >&2
      failures=$((failures + 1))
    fi
  done
  ((failures == 0)) || { echo "=== win64: $failures cases failed" >&2; exit 1; }

  # The unit tests of the 64-bit Windows build. The install test builds an outside project with
  # the host's tools and is left to the native stages.
  echo "=== win64: unit tests under Wine" >&2
  tests_dir="$win64_dir/tests"
  cmake -S "$root" -B "$tests_dir" -G Ninja -DMPENC_WERROR=ON -DMPENC_REQUIRE_TEST_DEPS=ON \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$wine64" -DMPENC_BUILD_CLI=OFF -DMPENC_BUILD_BENCH=OFF \
    -DMPENC_ROUNDTRIP_TESTS=OFF >"$tests_dir.configure.log" 2>&1 ||
    { cat "$tests_dir.configure.log" >&2; exit 1; }
  cmake --build "$tests_dir" -j "$jobs"
  # As in the 32-bit stage, a test fails only when it fails three runs in a row: Wine itself
  # now and then crashes a test process under parallel load.
  ctest --test-dir "$tests_dir" --output-on-failure -j "$jobs" -E '^install\.' \
    --repeat until-pass:3
)
