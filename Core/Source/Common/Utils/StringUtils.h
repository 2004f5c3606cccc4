#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The pieces of `text` between occurrences of `delimiter`, in order, empty pieces kept (a text
// ending in the delimiter ends with an empty piece). The empty text gives no pieces.
std::vector<std::string> SplitString(std::string_view text, char delimiter);

// `text` without leading and trailing white space (the default locale's space class).
std::string Trim(std::string_view text);

// Two upper-case hexadecimal digits per byte of `bytes`, no separator.
std::string ToHexString(std::string_view bytes);

// `text` with its first character lower-cased (default locale); the rest unchanged.
std::string LowercaseFirstChar(std::string_view text);

// The part of `text` before / after its last '.'; a text without '.' is returned whole by both.
std::string TextBeforeLastDot(std::string_view text);
std::string TextAfterLastDot(std::string_view text);

// A duration in seconds as short text in the largest of s, ms, us and ns that shows it at 1 or
// more (never below ns), without decimals when the fraction is under 0.01, else with two:
// 2.0 gives "2s", 1.5 "1.50s", 0.25 "250ms", 0 "0s".
std::string FormatDuration(double seconds);

// Parses an optionally signed ('-' or '+') decimal number of digits only. Returns false, with
// `value` unspecified, for the empty text, any other character, or a number outside the range
// of the target type.
bool TryParseInt32(std::string_view text, std::int32_t& value);
bool TryParseInt64(std::string_view text, std::int64_t& value);

// Equal length and equal characters after case folding in the default locale.
bool EqualsIgnoreCase(std::string_view left, std::string_view right);
