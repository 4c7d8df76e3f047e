# AddressSanitizer + UndefinedBehaviorSanitizer build; benchmarks are left out.
mpenc_ensure_deps
mpenc_build asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMPENC_SANITIZE=ON -DMPENC_BUILD_BENCH=OFF
