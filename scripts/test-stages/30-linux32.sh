# 32-bit x86 Linux build (plain i686, x87 arithmetic, SSE and 3DNow! only in their kernel files)
# whose tests run natively: the 32-bit processor probe and the SSE kernel in 32-bit code. The
# benchmarks, the command-line tool and the decoder round trips need 64-bit-only packages and
# are left out. Sourced by scripts/test, which provides mpenc_ensure_deps, $root and $jobs.
mpenc_ensure_deps gcc-multilib g++-multilib libgtest-dev:i386

linux32_dir="$root/build/linux32"
echo "=== linux32: configure" >&2
cmake -S "$root" -B "$linux32_dir" -G Ninja -DMPENC_WERROR=ON -DMPENC_REQUIRE_TEST_DEPS=ON -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-linux.cmake" \
  -DMPENC_BUILD_BENCH=OFF -DMPENC_BUILD_CLI=OFF -DMPENC_ROUNDTRIP_TESTS=OFF \
  >"$linux32_dir.configure.log" 2>&1 || { cat "$linux32_dir.configure.log" >&2; return 1; }

# The folders' test programs, each built on its own so that a failure names its program.
linux32_programs=()
linux32_unbuilt=()
echo "=== linux32: build" >&2
for target in $(cmake --build "$linux32_dir" --target help | sed -n 's/^\(test_[a-z0-9_]*\):.*/\1/p'); do
  if cmake --build "$linux32_dir" -j "$jobs" --target "$target" >"$linux32_dir/$target.build.log" 2>&1; then
    linux32_programs+=("$target")
  else
    linux32_unbuilt+=("$target")
    cat "$linux32_dir/$target.build.log" >&2
  fi
done
if ((${#linux32_unbuilt[@]})); then
  echo "=== linux32: not built: ${linux32_unbuilt[*]}" >&2
  return 1
fi

# No SSE instruction outside the SSE kernel file and no MMX/3DNow! instruction outside the
# 3DNow! kernel file: everything else must run on any i686.
echo "=== linux32: instruction-set check" >&2
while IFS= read -r object; do
  case $object in
    */DspKernelSse.cpp.o) pattern='%mm[0-7]|femms|\bpf[a-z0-9]+' ;;
    */DspKernel3DNow.cpp.o) pattern='%xmm' ;;
    *) pattern='%xmm|%mm[0-7]|femms|\bpf[a-z0-9]+' ;;
  esac
  if objdump -d "$object" | grep -Eq "$pattern"; then
    echo "=== linux32: $object uses instructions it must not" >&2
    return 1
  fi
done < <(find "$linux32_dir/CMakeFiles" -path '*/mpenc_*.dir/*' -name '*.o')

echo "=== linux32: test" >&2
for program in "${linux32_programs[@]}"; do
  echo "--- $program" >&2
  "$linux32_dir/tests/$program" --gtest_brief=1
done
