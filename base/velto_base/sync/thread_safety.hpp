#pragma once
// Lock annotations that clang's -Wthread-safety checks; other compilers see nothing.
// A member says which mutex guards it, a function which locks it needs or must not hold.

#if defined(__clang__)
#define VELTO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELTO_THREAD_ANNOTATION(x)
#endif

#define VELTO_CAPABILITY(name) VELTO_THREAD_ANNOTATION(capability(name))
#define VELTO_SCOPED_CAPABILITY VELTO_THREAD_ANNOTATION(scoped_lockable)
#define VELTO_GUARDED_BY(m) VELTO_THREAD_ANNOTATION(guarded_by(m))
#define VELTO_PT_GUARDED_BY(m) VELTO_THREAD_ANNOTATION(pt_guarded_by(m))
#define VELTO_ACQUIRED_BEFORE(...) VELTO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define VELTO_ACQUIRED_AFTER(...) VELTO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define VELTO_REQUIRES(...) VELTO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VELTO_EXCLUDES(...) VELTO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VELTO_ACQUIRE(...) VELTO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VELTO_RELEASE(...) VELTO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VELTO_TRY_ACQUIRE(...) VELTO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VELTO_RETURN_CAPABILITY(x) VELTO_THREAD_ANNOTATION(lock_returned(x))
#define VELTO_NO_THREAD_SAFETY_ANALYSIS VELTO_THREAD_ANNOTATION(no_thread_safety_analysis)
