// Signed 64-bit sums and products that stop at the ends of the range
// instead of overflowing. The lowest value, INT64_MIN, is the library's null
// marker for seconds and spans, so results never reach it: they stop at
// -INT64_MAX.
#pragma once

#include <cstdint>
#include <limits>

namespace lumvo::mail {

constexpr std::int64_t kSaturatedMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kSaturatedMin = -kSaturatedMax;

inline std::int64_t saturate(std::int64_t v) {
    return v < kSaturatedMin ? kSaturatedMin : v;
}

inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kSaturatedMax : kSaturatedMin;
    return saturate(r);
}

inline std::int64_t saturatingSub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kSaturatedMax : kSaturatedMin;
    return saturate(r);
}

inline std::int64_t saturatingMul(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? kSaturatedMin : kSaturatedMax;
    return saturate(r);
}

}  // namespace lumvo::mail
