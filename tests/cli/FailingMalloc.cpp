// A preloaded malloc that refuses any single request above MPENC_TEST_MALLOC_LIMIT bytes, as
// malloc does when memory runs out: the tool's handling of that, without starving the machine.
#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace {

using MallocFunction = void* (*)(size_t);

size_t Limit() {
    static const size_t limit = [] {
        const char* text = std::getenv("MPENC_TEST_MALLOC_LIMIT");
        return text != nullptr ? static_cast<size_t>(std::strtoull(text, nullptr, 10)) : 0;
    }();
    return limit;
}

}  // namespace

extern "C" void* malloc(size_t size) {
    static const MallocFunction real = reinterpret_cast<MallocFunction>(dlsym(RTLD_NEXT, "malloc"));
    const size_t limit = Limit();
    if (limit != 0 && size > limit) {
        errno = ENOMEM;
        return nullptr;
    }
    return real(size);
}
