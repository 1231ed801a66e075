#pragma once

// Replaces the global operator new of the test program that includes this
// header (include it from one file only): counts every allocation made on the
// calling thread and, while asked, refuses large ones as if memory ran out.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace ovrin::test {

// Allocations made on this thread so far.
inline thread_local long allocations_on_this_thread = 0;
// While not zero, every allocation of at least this many bytes on this thread fails.
inline thread_local std::size_t refuse_allocations_from = 0;

// Refuses allocations of at least `bytes` on this thread for the scope.
struct RefuseLargeAllocations {
    explicit RefuseLargeAllocations(std::size_t bytes) { refuse_allocations_from = bytes; }
    ~RefuseLargeAllocations() { refuse_allocations_from = 0; }
    RefuseLargeAllocations(const RefuseLargeAllocations&) = delete;
    RefuseLargeAllocations& operator=(const RefuseLargeAllocations&) = delete;
};

}  // namespace ovrin::test

namespace ovrin::test::detail {
inline void* counted_allocation(std::size_t size, std::size_t alignment) {
    ++allocations_on_this_thread;
    if (refuse_allocations_from != 0 && size >= refuse_allocations_from) {
        return nullptr;
    }
    if (alignment <= alignof(std::max_align_t)) {
        return std::malloc(size == 0 ? 1 : size);
    }
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
}
inline void* counted_or_throw(std::size_t size, std::size_t alignment) {
    if (void* p = counted_allocation(size, alignment)) {
        return p;
    }
    throw std::bad_alloc();
}
}  // namespace ovrin::test::detail

using ovrin::test::detail::counted_allocation;
using ovrin::test::detail::counted_or_throw;

void* operator new(std::size_t size) { return counted_or_throw(size, 0); }
void* operator new[](std::size_t size) { return counted_or_throw(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_allocation(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_allocation(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return counted_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return counted_or_throw(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
