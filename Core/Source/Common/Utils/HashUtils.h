#pragma once

#include <cstdint>

// Mixes `value` into `seed` with the 64-bit step of Boost's hash_combine, so hashes built here
// match those built with Boost over the same integers.
void HashCombine(std::uint64_t& seed, std::uint32_t value);
void HashCombine64(std::uint64_t& seed, std::uint64_t value);

// True when `a` - `b` exceeds the larger of |a| and |b| times `tolerance`: `a` is greater than
// `b` by more than rounding noise.
bool DefinitelyGreaterThan(double a, double b, double tolerance);
