# A bounded libFuzzer run of every harness (tests/fuzz: the encoder's interface, extreme
# signals, the C interface, the tool's input path), built with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer: 30 seconds on two workers each, side by side, from the seed
# corpus alone. scripts/fuzz runs longer ones. Sourced by scripts/test.
mpenc_ensure_deps clang libclang-rt-14-dev
"$root/scripts/fuzz" --seconds 30 --workers 2 --work "$root/build/fuzz/stage-work" --fresh
