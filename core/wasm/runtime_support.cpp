// Two runtime pieces that the toolchain would otherwise take from the loader. Kept
// inside the module, they leave it three imports: the throw (which the loader turns
// into an abort), memory growth and abort itself.
#include <cstddef>
#include <cstdlib>

extern "C" {

// A thrown exception is never caught in this build: the throw that follows aborts the
// call, so one static block serves as the storage of every exception object.
void* __cxa_allocate_exception(std::size_t size) noexcept {
    alignas(16) static unsigned char storage[1024];
    if (size > sizeof storage) std::abort();
    return storage;
}

// The libc memcpy hands every copy of 512 bytes or more to this function. It must not
// become a memcpy call itself: no_builtin keeps the loops as loops, and the inline
// copies of fixed size are plain loads and stores.
__attribute__((no_builtin("memcpy"))) void* emscripten_memcpy_big(void* dest, const void* src,
                                                                   std::size_t n) {
    auto* d = static_cast<unsigned char*>(dest);
    const auto* s = static_cast<const unsigned char*>(src);
    for (; n >= 32; n -= 32, d += 32, s += 32) __builtin_memcpy_inline(d, s, 32);
    for (; n >= 4; n -= 4, d += 4, s += 4) __builtin_memcpy_inline(d, s, 4);
    for (; n > 0; --n) *d++ = *s++;
    return dest;
}

}  // extern "C"
