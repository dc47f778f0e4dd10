/* VARNOK_TEST_ASAN is defined when the test program is built under AddressSanitizer, by gcc
   (__SANITIZE_ADDRESS__) or clang (__has_feature); VARNOK_TEST_TSAN likewise under
   ThreadSanitizer. Either sanitizer owns the allocator. C and C++. */
#ifndef VARNOK_TEST_ADDRESS_SANITIZER_H
#define VARNOK_TEST_ADDRESS_SANITIZER_H

#if defined(__SANITIZE_ADDRESS__)
#define VARNOK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNOK_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define VARNOK_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VARNOK_TEST_TSAN 1
#endif
#endif

#endif
