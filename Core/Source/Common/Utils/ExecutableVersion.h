#pragma once

// The version of the client core, independent of the version of the Python module that carries
// it: written into the log's start banner, sent to the hub and compared with the hub's version.

#include <cstdint>
#include <ostream>
#include <string>

namespace ExecutableVersion {

// A version value: major, minor and the build number.
struct SemVer
{
    constexpr SemVer() = default;
    // Braces, not parentheses, after the field names: <sys/sysmacros.h> defines major() and
    // minor() as macros.
    constexpr SemVer(uint8_t majorNumber, uint8_t minorNumber, uint32_t build)
        : major{majorNumber}
        , minor{minorNumber}
        , patch{build}
    {}

    // Sets all three fields to 0.
    void Clear() { *this = SemVer(); }

    // Compares major and minor only, ignoring the build number: 0 when both are equal, 1 when
    // this version is greater, 2 when it is smaller.
    int Compare(const SemVer& other) const;

    // True for the two reserved build numbers, 65000 and 65535.
    bool IsReservedBuild() const { return patch == 65000 || patch == 65535; }

    bool operator==(const SemVer& other) const = default;
    // Lexicographic over (major, minor, patch), numerically.
    bool operator>(const SemVer& other) const;
    bool operator>=(const SemVer& other) const;

    uint8_t major = 0;
    uint8_t minor = 0;
    uint32_t patch = 0;
};

// Writes major.minor.patch in decimal, for example 3.7.8299.
std::ostream& operator<<(std::ostream& stream, const SemVer& version);

// The process's version record.
struct Info
{
    SemVer version;
    std::string versionText;
    std::string productName;
    std::string vendorName;
    std::string legalNotice;
};

// This program's version: 3.7, Build 8299.
extern const Info current;

// 0.0.0, for a peer whose version is not known yet.
inline constexpr SemVer unknown{0, 0, 0};

} // namespace ExecutableVersion
