#pragma once
// Upper bounds of waits in tests grow with how slowly the build runs: under
// the sanitizers, or without optimisation, everything takes several times
// longer, and a bound that fits an optimised build would fail there with no
// fault in the code. Bounds that carry meaning (shorter than a delay the code
// must not wait) stay as they are.
#include <chrono>

namespace rn52test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kTimeScale = 5;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr int kTimeScale = 5;
#elif !defined(NDEBUG)
inline constexpr int kTimeScale = 2;
#else
inline constexpr int kTimeScale = 1;
#endif
#elif !defined(NDEBUG)
inline constexpr int kTimeScale = 2;
#else
inline constexpr int kTimeScale = 1;
#endif

// A generous bound for this build.
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> Slack(std::chrono::duration<Rep, Period> d) {
    return d * kTimeScale;
}

} // namespace rn52test
