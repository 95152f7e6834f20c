// Whether the test binary is built with a sanitizer, for the few tests that
// cannot run under one: a limit of address space (the sanitizers reserve
// terabytes of it), a count of the heap (they keep their own), or the
// signal handlers the kernel shows (ThreadSanitizer keeps its own in place
// and hands signals on itself).
#ifndef KORRIN_TESTS_SUPPORT_SANITIZERS_H_
#define KORRIN_TESTS_SUPPORT_SANITIZERS_H_

#if defined(__SANITIZE_THREAD__)
#define KORRIN_TEST_THREAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORRIN_TEST_THREAD_SANITIZED 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(KORRIN_TEST_THREAD_SANITIZED)
#define KORRIN_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORRIN_TEST_SANITIZED 1
#endif
#endif

#endif  // KORRIN_TESTS_SUPPORT_SANITIZERS_H_
