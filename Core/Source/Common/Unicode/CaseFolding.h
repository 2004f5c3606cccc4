#pragma once

#include <string>
#include <string_view>

// Case-insensitive handling of UTF-8 text, used by the tuple encoding's case-insensitive text
// comparison and by the file-name rules.
//
// Lower-casing maps each code point on its own to its simple lower-case counterpart from the
// Unicode character database, independently of any locale. Every maximal ill-formed byte
// sequence counts as one '?' character. Both functions are thread-safe and allocate nothing
// for text that is pure ASCII beyond the result itself.

// Returns the text with every upper-case letter replaced by its lower-case counterpart; each
// ill-formed UTF-8 sequence becomes '?'.
std::string ToLowerUtf8(std::string_view text);

// Three-way comparison of two UTF-8 texts ignoring case: compares the code points of
// ToLowerUtf8(a) and ToLowerUtf8(b) one by one; when one text is a prefix of the other, the
// shorter one comes first. Returns a negative value, 0 or a positive value.
int CompareIgnoreCaseUtf8(std::string_view a, std::string_view b);
