// Compiler attributes the library uses, each empty where a compiler has no such thing.
#pragma once

/// On a function that receives interface identifiers: callers (wine's marshaller among them) may
/// pass one that sits unaligned in a buffer, which x86 reads fine and the alignment check of the
/// checked build would otherwise trap on.
#if defined(__GNUC__)
#define TARVENIX_ANY_ALIGNMENT __attribute__((no_sanitize("alignment")))
#else
#define TARVENIX_ANY_ALIGNMENT
#endif

/// On a member whose body is a thin boundary around work done by other functions of its file:
/// those are inlined into it, so the boundary costs no call of its own on the hot paths.
#if defined(__GNUC__)
#define TARVENIX_FLATTEN __attribute__((flatten))
#else
#define TARVENIX_FLATTEN
#endif

/// On a function that must be inlined into its callers (a class's Invoke into the one of its
/// vtable), and on one that must not be (what would weigh on every path of its caller).
#if defined(__GNUC__)
#define TARVENIX_ALWAYS_INLINE __attribute__((always_inline))
#define TARVENIX_NOINLINE __attribute__((noinline))
#else
#define TARVENIX_ALWAYS_INLINE
#define TARVENIX_NOINLINE
#endif
