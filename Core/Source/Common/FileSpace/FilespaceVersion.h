#pragma once

#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/Utils/ExecutableVersion.h"

#include <array>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>

// The format version of a filespace: it names the metadata schema and feature set, and components
// switch their encodings on it. Values compare as numbers and print as their decimal number.
class FilespaceVersion
{
public:
    static const FilespaceVersion Unknown; // 0, not known yet
    static const FilespaceVersion V3;      // the smallest supported version
    static const FilespaceVersion V4;
    static const FilespaceVersion V6;
    static const FilespaceVersion V7;
    static const FilespaceVersion V8;
    static const FilespaceVersion V9;
    static const FilespaceVersion V10;
    static const FilespaceVersion V11;
    static const FilespaceVersion V12;     // defined, but above the supported range
    static const FilespaceVersion Latest;  // 11, the largest supported version
    static const FilespaceVersion Default; // 10, assumed when the settings name no version

    constexpr FilespaceVersion() = default;
    constexpr explicit FilespaceVersion(std::uint16_t value)
        : value_(value)
    {}

    constexpr std::uint16_t GetValue() const { return value_; }

    std::string ToString() const;

    friend constexpr auto operator<=>(FilespaceVersion, FilespaceVersion) = default;

private:
    std::uint16_t value_ = 0;
};

inline constexpr FilespaceVersion FilespaceVersion::Unknown{0};
inline constexpr FilespaceVersion FilespaceVersion::V3{3};
inline constexpr FilespaceVersion FilespaceVersion::V4{4};
inline constexpr FilespaceVersion FilespaceVersion::V6{6};
inline constexpr FilespaceVersion FilespaceVersion::V7{7};
inline constexpr FilespaceVersion FilespaceVersion::V8{8};
inline constexpr FilespaceVersion FilespaceVersion::V9{9};
inline constexpr FilespaceVersion FilespaceVersion::V10{10};
inline constexpr FilespaceVersion FilespaceVersion::V11{11};
inline constexpr FilespaceVersion FilespaceVersion::V12{12};
inline constexpr FilespaceVersion FilespaceVersion::Latest{11};
inline constexpr FilespaceVersion FilespaceVersion::Default{10};

std::ostream& operator<<(std::ostream& stream, FilespaceVersion version);

// Versions inside the supported range that only reserved builds accept.
inline constexpr std::array<FilespaceVersion, 1> UnsupportedFilespaceVersions{FilespaceVersion(5)};

// The key-stack version of a filespace version: V0 for Unknown, V1 below 4, V2 below 7, V3 up to
// FilespaceVersion::Latest.
// Throws FilespaceVersionException "Unable to construct keystack from filespace version" (the
// version, 11) above FilespaceVersion::Latest.
KeyStackVersion MakeKeyStackVersion(FilespaceVersion version);

// Whether this program accepts a filespace of the version: false below V3 and above Latest;
// inside that range true, except for UnsupportedFilespaceVersions unless the program's build is a
// reserved one. The one-argument form checks for this program's own version.
bool IsFilespaceVersionSupported(FilespaceVersion version);
bool IsFilespaceVersionSupported(FilespaceVersion version,
                                 const ExecutableVersion::SemVer& programVersion);

// Reads a decimal filespace version (an optional leading '+' is allowed) that this program
// supports. Throws InvalidArgumentException "Invalid version: " + text when the text is not an
// unsigned 16-bit number or the version is not supported.
FilespaceVersion ParseFilespaceVersion(std::string_view text);

// The filespace version named by the setting "filespaceVersion", FilespaceVersion::Default when
// the settings name none. The value is read as ParseFilespaceVersion reads it but not checked for
// support. Throws InvalidArgumentException `Invalid argument "filespaceVersion"!` when it is not
// an unsigned 16-bit number.
FilespaceVersion GetFilespaceVersion(const std::map<std::string, std::string>& settings);
