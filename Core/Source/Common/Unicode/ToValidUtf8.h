#pragma once

#include <string>
#include <string_view>

// The text with every maximal ill-formed UTF-8 byte sequence replaced by U+FFFD; well-formed
// text comes back unchanged. Thread-safe.
std::string ToValidUtf8(std::string_view text);
