// Counts the bytes the process holds on the heap, now and at their peak, by
// hooking every allocation. Include it in exactly one source file of a program
// (it defines malloc and its siblings there). Under AddressSanitizer the
// allocator is the sanitizer's and the count comes from its hooks; otherwise
// glibc's allocator is wrapped by name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace HeapPeakCounter {

inline int64_t Now = 0, Peak = 0;

inline void Add(int64_t Bytes) {
  Now += Bytes;
  if (Now > Peak) Peak = Now;
}

// Runs Call and answers the most bytes held at once during it beyond what was
// held before it (what Call leaves allocated included).
template <typename TCall>
int64_t PeakDuring(TCall&& Call) {
  const int64_t Before = Now;
  Peak = Now;
  Call();
  return Peak - Before;
}

}  // namespace HeapPeakCounter

// gcc tells of AddressSanitizer by a macro, clang (before 16) as a feature.
#if defined(__SANITIZE_ADDRESS__)
#define HEAP_PEAK_COUNTER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_PEAK_COUNTER_ASAN 1
#endif
#endif

#if defined(HEAP_PEAK_COUNTER_ASAN)
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*Malloc)(const volatile void*, size_t),
                                              void (*Free)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* P);
}

namespace HeapPeakCounter {

inline void OnMalloc(const volatile void*, size_t Size) { Add(int64_t(Size)); }
inline void OnFree(const volatile void* P) { Add(-int64_t(__sanitizer_get_allocated_size(P))); }
[[maybe_unused]] inline const int HooksInstalled = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);

}  // namespace HeapPeakCounter
#else
#include <malloc.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace HeapPeakCounter {
inline int64_t Usable(void* P) { return P ? int64_t(malloc_usable_size(P)) : 0; }
}  // namespace HeapPeakCounter

extern "C" void* malloc(size_t Size) {
  void* p = __libc_malloc(Size);
  HeapPeakCounter::Add(HeapPeakCounter::Usable(p));
  return p;
}
extern "C" void* calloc(size_t Count, size_t Size) {
  void* p = __libc_calloc(Count, Size);
  HeapPeakCounter::Add(HeapPeakCounter::Usable(p));
  return p;
}
extern "C" void* realloc(void* P, size_t Size) {
  const int64_t before = HeapPeakCounter::Usable(P);
  void* q = __libc_realloc(P, Size);
  if (q || Size == 0) HeapPeakCounter::Add(HeapPeakCounter::Usable(q) - before);
  return q;
}
extern "C" void free(void* P) {
  HeapPeakCounter::Add(-HeapPeakCounter::Usable(P));
  __libc_free(P);
}
extern "C" void* memalign(size_t Alignment, size_t Size) {
  void* p = __libc_memalign(Alignment, Size);
  HeapPeakCounter::Add(HeapPeakCounter::Usable(p));
  return p;
}
extern "C" void* aligned_alloc(size_t Alignment, size_t Size) { return memalign(Alignment, Size); }
extern "C" int posix_memalign(void** Out, size_t Alignment, size_t Size) {
  *Out = memalign(Alignment, Size);
  return *Out ? 0 : 12;  // ENOMEM
}
#endif
