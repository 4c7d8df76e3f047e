# A bounded libFuzzer run of the library's harnesses (tests/fuzz: the encoder's interface,
# extreme signals, the C interface), built with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer: 30 seconds on two workers each, side by side, from the seed
# corpus alone. scripts/fuzz runs longer ones, and the tool's input harness: libsndfile itself
# can be driven into unbounded memory by some hostile pipes, which would make a bounded run's
# result depend on luck; its seeds and regression inputs replay in every build instead.
# Sourced by scripts/test.
mpenc_ensure_deps clang libclang-rt-14-dev
"$root/scripts/fuzz" --seconds 30 --workers 2 --work "$root/build/fuzz/stage-work" --fresh \
  encoder signals capi
