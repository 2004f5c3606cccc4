/*
 * Reads filespace versions from text and settings, decides which ones this program accepts, and
 * maps them to key-stack versions. Both text entry points share ReadFilespaceVersion, which
 * reports bad input as an empty optional so that each caller can throw its own message.
 * ParseFilespaceVersion also checks for support, while GetFilespaceVersion leaves that to its
 * caller.
 */
#include "Common/FileSpace/FilespaceVersion.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <ostream>

namespace {

// A decimal number of 16 bits with an optional leading '+'. A leading '-' is refused: an unsigned
// conversion would wrap "-65525" around to 11 and take it for a valid version.
std::optional<FilespaceVersion> ReadFilespaceVersion(std::string_view text)
{
    // std::from_chars takes no '+', so one is stripped here; a second one fails the digit check,
    // and a lone "+" ends up empty.
    if (!text.empty() && text.front() == '+')
    {
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    {
        return std::nullopt;
    }
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The text is all digits by now, so what fails here is a number above 65535, such as "70000".
    if (error != std::errc() || end != text.data() + text.size())
    {
        return std::nullopt;
    }
    return FilespaceVersion(value);
}

} // namespace

std::string FilespaceVersion::ToString() const
{
    return std::to_string(value_);
}

std::ostream& operator<<(std::ostream& stream, FilespaceVersion version)
{
    return stream << version.GetValue();
}

KeyStackVersion MakeKeyStackVersion(FilespaceVersion version)
{
    // The tests run in ascending order and each relies on the ones before: Unknown is 0 and would
    // otherwise pass as a version below 4. Version 6 gives V2, 7 to 11 give V3, and 12 throws.
    if (version == FilespaceVersion::Unknown)
    {
        return KeyStackVersion::V0;
    }
    if (version < FilespaceVersion::V4)
    {
        return KeyStackVersion::V1;
    }
    if (version < FilespaceVersion::V7)
    {
        return KeyStackVersion::V2;
    }
    if (version > FilespaceVersion::Latest)
    {
        THROW_EXCEPTION(
            FilespaceVersionException("Unable to construct keystack from filespace version"),
            version, FilespaceVersion::Latest);
    }
    return KeyStackVersion::V3;
}

bool IsFilespaceVersionSupported(FilespaceVersion version)
{
    return IsFilespaceVersionSupported(version, ExecutableVersion::current.version);
}

bool IsFilespaceVersionSupported(FilespaceVersion version,
                                 const ExecutableVersion::SemVer& programVersion)
{
    // The range is checked before the build, so a reserved build gains version 5 but still not 2
    // or 12.
    if (version < FilespaceVersion::V3 || version > FilespaceVersion::Latest)
    {
        return false;
    }
    return programVersion.IsReservedBuild() ||
           std::find(UnsupportedFilespaceVersions.begin(), UnsupportedFilespaceVersions.end(),
                     version) == UnsupportedFilespaceVersions.end();
}

FilespaceVersion ParseFilespaceVersion(std::string_view text)
{
    const std::optional<FilespaceVersion> version = ReadFilespaceVersion(text);
    if (!version || !IsFilespaceVersionSupported(*version))
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid version: " + std::string(text)));
    }
    return *version;
}

FilespaceVersion GetFilespaceVersion(const std::map<std::string, std::string>& settings)
{
    const auto setting = settings.find("filespaceVersion");
    // A missing setting gives the default, but one that is present and empty is an error. A value
    // such as 12 is returned as it is and fails later, in MakeKeyStackVersion.
    if (setting == settings.end())
    {
        return FilespaceVersion::Default;
    }
    const std::optional<FilespaceVersion> version = ReadFilespaceVersion(setting->second);
    if (!version)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid argument \"filespaceVersion\"!"));
    }
    return *version;
}
