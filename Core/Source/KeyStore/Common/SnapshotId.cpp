/*
 * Parses a snapshot id strictly: the whole text must be one decimal number that fits 32 bits.
 */
#include "KeyStore/Common/SnapshotId.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <charconv>

std::uint32_t ParseSnapshotId(const std::string& text)
{
    std::uint32_t id = 0;
    const char* end = text.data() + text.size();
    // A leading sign is refused whatever the converter would make of it.
    const bool startsWithDigit = !text.empty() && text.front() >= '0' && text.front() <= '9';
    const auto [stop, error] = std::from_chars(text.data(), end, id);
    // Each test catches its own case: "-1" fails the digit test, "4294967296" sets a range error,
    // and "12x" parses as 12 but stops before the end.
    if (!startsWithDigit || error != std::errc() || stop != end)
    {
        THROW_EXCEPTION(InvalidArgumentException("Snapshot ID '" + text +
                                                 "' is invalid, expected a positive integer"));
    }
    return id;
}
