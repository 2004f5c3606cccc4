#pragma once

#include <string>
#include <vector>

// The parts in order with the separator between neighbours: an empty list gives the empty text,
// a single part comes back as it is, empty parts keep their place. Thread-safe.
std::string JoinStrings(const std::vector<std::string>& parts, const char* separator);
