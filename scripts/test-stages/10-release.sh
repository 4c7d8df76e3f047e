# Optimised native build.
mpenc_ensure_deps
mpenc_build release -DCMAKE_BUILD_TYPE=Release
