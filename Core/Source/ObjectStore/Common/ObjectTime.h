#pragma once

#include <chrono>
#include <optional>
#include <string>

// The modification time a cloud store gives for an object, RFC 1123 ("Sun, 06 Nov 1994 08:49:37
// GMT") or ISO 8601 ("2009-10-12T17:50:30.678Z"), read as UTC with its fraction cut to whole
// milliseconds. None when the text does not parse, or when the time lies outside what
// std::chrono::system_clock holds (about the years 1678 to 2261): a peer's answer must not
// overflow the clock's count. Thread-safe; never throws apart from allocation failure.
std::optional<std::chrono::system_clock::time_point> ParseObjectTime(const std::string& text);
