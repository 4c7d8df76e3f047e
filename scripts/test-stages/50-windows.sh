# 32-bit x86 Windows: mpenc.dll and the unit tests cross-built with mingw-w64 and run under
# Wine, the host programs' streams decoded on the Linux side, and the DLL's exports and imports
# checked. Sourced by scripts/test, which provides mpenc_ensure_deps, $root and $jobs.
# MPENC_WINDOWS_BUILD and MPENC_WINDOWS_CHECK_BUILD move the two build trees.
mpenc_ensure_deps wine wine32:i386 g++-mingw-w64-i686 binutils-mingw-w64-i686

windows_dir=${MPENC_WINDOWS_BUILD:-$root/build/windows}
windows_check_dir=${MPENC_WINDOWS_CHECK_BUILD:-$root/build/windows-check}

(
  set -euo pipefail
  mkdir -p "$windows_dir"
  echo "=== windows: configure" >&2
  cmake -S "$root" -B "$windows_dir" -G Ninja -DMPENC_WERROR=ON -DMPENC_REQUIRE_TEST_DEPS=ON -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
    -DMPENC_BUILD_CLI=OFF -DMPENC_BUILD_BENCH=OFF -DMPENC_ROUNDTRIP_TESTS=OFF \
    >"$windows_dir.configure.log" 2>&1 || { cat "$windows_dir.configure.log" >&2; exit 1; }
  echo "=== windows: build" >&2
  cmake --build "$windows_dir" -j "$jobs"

  # The DLL exports exactly the two entry points and imports only system DLLs.
  echo "=== windows: exports and imports" >&2
  dll="$windows_dir/mpenc.dll"
  dump=$(i686-w64-mingw32-objdump -p "$dll")
  exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
    sed -n 's/^\s*\[ *[0-9]*\] //p' | sort -u | tr '\n' ' ')
  imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
  echo "exports: $exports" >&2
  echo "imports: $imports" >&2
  [[ $exports == "CreateMpEncoder GetInterfaceVersion " ]] ||
    { echo "=== windows: wrong exports" >&2; exit 1; }
  for import in $imports; do
    case $import in
      kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll | ntdll.dll) ;;
      *) echo "=== windows: imports a non-system DLL: $import" >&2; exit 1 ;;
    esac
  done

  # Wine in a fresh prefix of its own, with a persistent server while the tests run. The first
  # start (wineboot, and the services it leaves running) happens outside CTest, so that no test's output
  # pipe is held open by them.
  export WINEDEBUG=-all WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPREFIX="$windows_dir/wineprefix"
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  trap 'wineserver -k 2>/dev/null || true' EXIT
  wineserver -p
  wineboot -i >/dev/null 2>&1
  wine cmd /c exit >/dev/null 2>&1

  # The unit tests, the Windows-only tests and the host programs (which write the streams).
  # The install test builds an outside project with the host's tools and is left to the
  # native stages.
  echo "=== windows: test under Wine" >&2
  rm -rf "$windows_dir/tests/windows/streams"
  mkdir -p "$windows_dir/tests/windows/streams"
  # Wine itself now and then crashes a test process under parallel load (a different test each
  # time, with a segmentation fault inside Wine, passing when run again); a test fails the
  # stage only when it fails three runs in a row, as a real fault does.
  ctest --test-dir "$windows_dir" --output-on-failure -j "$jobs" -E '^install\.' \
    --repeat until-pass:3

  # The host's streams through independent decoders, and against this machine's streams.
  echo "=== windows: decode the host's streams" >&2
  cmake -S "$root" -B "$windows_check_dir" -G Ninja -DMPENC_WERROR=ON -DMPENC_REQUIRE_TEST_DEPS=ON -DCMAKE_BUILD_TYPE=Release \
    -DMPENC_BUILD_CLI=OFF -DMPENC_BUILD_BENCH=OFF -DMPENC_ROUNDTRIP_TESTS=OFF \
    -DMPENC_WINDOWS_STREAMS_CHECK=ON >"$windows_check_dir.configure.log" 2>&1 ||
    { cat "$windows_check_dir.configure.log" >&2; exit 1; }
  cmake --build "$windows_check_dir" -j "$jobs" --target test_windows_streams
  "$windows_check_dir/tests/windows/test_windows_streams" \
    --streams="$windows_dir/tests/windows/streams" --gtest_brief=1
)
