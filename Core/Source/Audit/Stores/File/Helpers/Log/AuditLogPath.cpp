/*
 * Converts between timestamps and the directories and file names of the audit log. A name keeps
 * only the whole second of its timestamp, so parsing it back gives a time at or just before the
 * first record. File names are parsed strictly, directory numbers leniently.
 */
#include "Audit/Stores/File/Helpers/Log/AuditLogPath.h"

#include "Audit/Utils/AuditDirAccess.h"
#include "Audit/Utils/AuditTimeUtils.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Time/Utils/LocalTime.h"

#include <algorithm>
#include <ctime>

namespace {
constexpr std::string_view ActiveSuffix = ".active";
constexpr std::string_view LogSuffix = ".log";

// Drops the suffix when the name ends with it and is longer than it.
void DropSuffix(std::string_view& name, std::string_view suffix)
{
    if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
    {
        name.remove_suffix(suffix.size());
    }
}
} // namespace

boost::filesystem::path MakeAuditLogDirPath(const AuditLogPathParams& params)
{
    boost::filesystem::path dir = AuditDirPath;
    if (params.prefixBuilder)
    {
        // A builder that returns a/b for node 7 gives .zelto_audit/a/b/7.
        dir /= (*params.prefixBuilder)(params.nodeId);
    }
    dir /= std::to_string(params.nodeId);
    return dir;
}

// Timestamp 1709647629500000 gives 2024-03-05T14.07.09Z.log.active; the half second is lost.
std::string MakeActiveLogFileName(std::uint64_t timestamp)
{
    // ':' is not allowed in file names on every platform that mounts the filespace.
    std::string name = FormatTime(static_cast<time_t>(ToUnixSeconds(timestamp)), TimeZoneMode::Utc);
    std::replace(name.begin(), name.end(), ':', '.');
    name += LogSuffix;
    name += ActiveSuffix;
    return name;
}

std::uint64_t LogFileNameToTime(std::string_view name)
{
    // The active suffix goes first, since .log ends the name only after that; both go before the
    // remaining dots turn into colons.
    DropSuffix(name, ActiveSuffix);
    DropSuffix(name, LogSuffix);
    std::string text(name);
    std::replace(text.begin(), text.end(), '.', ':');
    const time_t seconds = ParseUtcIsoTime(text);
    // Checked before the cast, which would turn -1 into a huge unsigned value.
    if (seconds < 0)
    {
        THROW_EXCEPTION(InvalidArgumentException("Log file time before 1970: " + text));
    }
    return static_cast<std::uint64_t>(seconds) * 1000000;
}

std::optional<int> ParseDirNumber(const std::string& name)
{
    try
    {
        // Reads base 10, so 08 gives 8; trailing text is ignored, so 12-old gives 12.
        return std::stoi(name);
    }
    catch (const std::invalid_argument&)
    {
        return std::nullopt;
    }
}
