#pragma once

#include <cstddef>
#include <cstdint>

// Text assembled in a fixed buffer without allocation, locks or locale: what a signal handler may
// do. What does not fit behind the end is dropped; the text stays zero-terminated, for which the
// buffer holds one byte more than its capacity. Not thread-safe.
class CrashReportText
{
public:
    // REQUIRES: `buffer` holds capacity + 1 bytes.
    CrashReportText(char* buffer, std::size_t capacity);

    void Append(const char* text);
    void Append(const char* text, std::size_t length);
    // `value` in decimal, right-aligned in at least `width` columns.
    void AppendDecimal(uint64_t value, unsigned width = 0);
    // `value` as 16 upper-case hex digits.
    void AppendHex(uint64_t value);
    // The UTC time as YYYY-MM-DDTHH:MM:SS.ffffff.
    void AppendUtcTime(int64_t seconds, int64_t microseconds);

    const char* Data() const { return buffer; }
    std::size_t Size() const { return size; }

private:
    char* buffer;
    std::size_t capacity;
    std::size_t size = 0;
};
