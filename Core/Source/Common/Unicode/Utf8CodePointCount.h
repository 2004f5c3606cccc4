#pragma once

#include <cstdint>
#include <string_view>

// Returns the number of Unicode code points of a UTF-8 text; every maximal ill-formed byte
// sequence counts as one, as it becomes one '?' in ToLowerUtf8. Thread-safe.
uint64_t Utf8CodePointCount(std::string_view text);
