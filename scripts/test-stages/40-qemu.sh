# The 32-bit tests on emulated processors (qemu-user), each asserting the kernel the factory
# picks there:
#   athlon without SSE  AMD with 3DNow! and no SSE: the 3DNow! kernel. (qemu's athlon model
#                       also lists SSE and SSE2, which a real Athlon lacks, so they are removed.)
#   athlon              qemu's model as it is, with SSE: the SSE kernel, and the 3DNow! suite runs.
#   pentium2            no SSE, no 3DNow!: the portable kernel.
# Older models (486, pentium) cannot start Debian's i386 C library; the processor without
# CPUID is covered by the probe's table tests. Needs the linux32 stage's build.
mpenc_ensure_deps qemu-user gcc-multilib g++-multilib libgtest-dev:i386

linux32_dir="$root/build/linux32"
if [[ ! -x $linux32_dir/tests/test_dsp ]]; then
  echo "=== qemu: needs the linux32 stage (build/linux32/tests/test_dsp)" >&2
  return 1
fi
qemu_models=("athlon,-sse,-sse2:3dnow" "athlon:sse" "pentium2:portable")
for entry in "${qemu_models[@]}"; do
  model=${entry%%:*}
  kernel=${entry##*:}
  for program in "$linux32_dir"/tests/test_*; do
    [[ -x $program && ! -d $program ]] || continue
    # Every program under the 3DNow! processor; the kernel suite alone under the others.
    [[ $kernel == 3dnow || $(basename "$program") == test_dsp ]] || continue
    echo "=== qemu: $(basename "$program") on $model (expects the $kernel kernel)" >&2
    # MPENC_3DNOW_EMULATED: the golden streams check the 3DNow! hashes, pinned as qemu emulates it.
    MPENC_EXPECT_KERNEL=$kernel MPENC_3DNOW_EMULATED=1 qemu-i386 -cpu "$model" "$program" \
      --gtest_brief=1
  done
done
