# Optimised native build, in the tree scripts/mpenc and the benchmark scripts share (configured
# by the one function they all use).
mpenc_ensure_deps
echo "=== release: configure" >&2
mpenc_configure_release ON
mpenc_build_and_test release
