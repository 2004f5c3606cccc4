#pragma once

#include <string>

// Every byte of [begin, end) as exactly two hexadecimal digits, upper-case when `upperCase` is
// set, with `separator` between consecutive bytes when it is not '\0'. An empty range gives an
// empty text.
std::string BytesToHex(const char* begin, const char* end, bool upperCase, char separator);
