#pragma once

#include <cstdint>
#include <string>

// Reads a data size written as a number with an optional unit suffix ("10", "10K", "10 KB",
// "10KiB"): cache and setting sizes.
class DataSizeParser
{
public:
    // How the suffix's scale is counted.
    enum class Mode : std::int32_t
    {
        // A suffix with "i" ("KiB") counts in powers of 1024, any other in powers of 1000.
        Auto = 0,
        // Every suffix counts in powers of 1024.
        Binary = 1,
        // Every suffix counts in powers of 1000; binary suffixes are refused.
        Decimal = 2,
    };

    // Returns the number of bytes that text names. Accepted shape: blanks, decimal digits,
    // blanks, a suffix of one scale letter (B K M G T P E Z Y, any case) optionally followed by
    // "B", or by "iB", then blanks. A text of blanks only gives 0.
    // Throws InvalidArgumentException: "DataSizeParser doesn't support input in double format"
    // for a text with "."; "Invalid input: " for characters outside the shape; "Invalid base: "
    // for a missing number or one beyond 64 bits; "Invalid suffix: " for a malformed suffix;
    // "Invalid input" for an unknown scale letter; "Decimal parse requested but binary value was
    // supplied: " for a binary suffix in Decimal mode; "Data size exceeds 64 bits: " when the
    // byte count does not fit. All but the first carry the text as an extra argument.
    static std::uint64_t ParseInternal(const std::string& text, Mode mode);

    // Returns the exponent of a scale letter (B 0, K 1, ... Y 8), in any letter case.
    // Throws InvalidArgumentException "Invalid input" for any other character.
    static std::uint32_t ScaleFromSuffix(char letter);
};
