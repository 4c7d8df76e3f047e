# The same tests built with clang: a second compiler's reading of the rounding points (the
# golden stream hashes must hold there too). The 3DNow! kernel is built with GCC only, so this
# build carries none.
mpenc_ensure_deps clang
mpenc_build clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DMPENC_BUILD_BENCH=OFF
