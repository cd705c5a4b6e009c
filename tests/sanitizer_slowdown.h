// How much longer this build's threads take for the same work than those of a
// plain build, for the bounds that guard against a hang (a thread that never
// looks at its stop flag, a wait that never ends). ThreadSanitizer instruments
// every memory access, lock and atomic of our code, which runs 5 to 15 times
// slower under it; a bound chosen for the plain build is multiplied by
// SANITIZER_SLOWDOWN there. The AddressSanitizer build's slow-down (about two)
// already fits inside the bounds as written, so they stay as they are there.
// What a bound tells apart (a stop of a second or two from a wait of tens of
// seconds) stays apart after the scaling; how fast the program is on a quiet
// machine is for the benchmarks, never for these bounds.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define KORVANE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVANE_THREAD_SANITIZER 1
#endif
#endif

#if defined(KORVANE_THREAD_SANITIZER)
constexpr double SANITIZER_SLOWDOWN = 4;
#else
constexpr double SANITIZER_SLOWDOWN = 1;
#endif

// A bound in milliseconds chosen for the plain build, in this build.
constexpr double ScaledForSanitizer(double dMs)
{
    return dMs * SANITIZER_SLOWDOWN;
}

// The same for the bound of a wait that ends as soon as what it waits for is
// there: it costs nothing unless the program hangs.
constexpr int ScaledForSanitizer(int nMs)
{
    return static_cast<int>(nMs * SANITIZER_SLOWDOWN);
}
