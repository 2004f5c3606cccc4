#pragma once

#include <cstdint>
#include <string>

// The result types that most calls between actors return, beside void. The call machinery's
// templates for these are compiled once, in the actor library, instead of in every source that
// makes or serves such a call: `X(T)` is applied to each. Adding a type here changes no
// behaviour, only where its code is compiled.
#define ZT_FOR_EACH_COMMON_VALUE_TYPE(X)                                                           \
    X(bool)                                                                                        \
    X(int)                                                                                         \
    X(std::uint64_t)                                                                               \
    X(std::string)
