// The test program's operator new, counting while an AllocationCounter runs. Kept in its own file
// so that no caller sees the malloc and free behind it. Under ThreadSanitizer, whose runtime
// defines operator new itself, there is none and nothing is counted.
#include "allocation_counter.h"

#include <cstdlib>
#include <new>

#include "address_sanitizer.h"

namespace {
bool counting = false;
long counted = 0;
}  // namespace

#ifndef VARNOK_TEST_TSAN
void* operator new(std::size_t size) {
    if (counting) ++counted;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace varnok {

bool AllocationCounter::counts() {
#ifdef VARNOK_TEST_TSAN
    return false;
#else
    return true;
#endif
}

void AllocationCounter::start() {
    counted = 0;
    counting = true;
}

long AllocationCounter::stop() {
    counting = false;
    return counted;
}

}  // namespace varnok
