/*
 * Defines the "DataCache" configuration section and the arithmetic behind its sizes.
 * BuildDefinitions assembles the list through Entry, pairing the defaults with validators that
 * look at the stored type first and then at the value; GetDataCacheSettings keeps the one shared
 * result. The cache size lives in the configuration as a count of MiB, so ParseDataCacheSize and
 * FormatDataCacheSize translate between that count and readable text. CacheSettings::SetSize works
 * in bytes and pages instead, independently of the definition list.
 */
#include "BlockStore/Cache/Interfaces/CacheSettings.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Tuple/TupleElement.h"
#include "Common/Utils/DataSizeParser.h"
#include "ConfigManager/FormatDataSize.h"
#include "ConfigManager/SettingValidators.h"

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

namespace CacheSettingsLocal {

using Config::SettingDefinition;

// Both size converters use this factor; they must keep sharing it, or a size that was typed in
// would be shown back as a different one.
constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;
constexpr std::uint64_t maxSizeMiB = 10485760;                     // 10 TiB
constexpr std::uint64_t maxCapacityBytes = std::uint64_t{1} << 50; // 1 PiB

bool IsText(const TupleElement& value)
{
    return value.GetType() == TupleElementType::Text;
}

bool IsUint32(const TupleElement& value)
{
    return value.GetType() == TupleElementType::UInt32;
}

bool IsSizeMiB(const TupleElement& value)
{
    return Config::IsUint32Between(value, 1, maxSizeMiB);
}

// A flag may arrive as any integer width; only 0 and 1 are flags.
bool IsFlagOfAnyWidth(const TupleElement& value)
{
    // The type is settled before GetWord reads the value, so text and other non-integer elements
    // are refused without being read as a number.
    switch (value.GetType())
    {
    case TupleElementType::UInt8:
    case TupleElementType::UInt32:
    case TupleElementType::UInt64:
        return value.GetWord() <= 1;
    default:
        return false;
    }
}

bool IsPersistenceName(const TupleElement& value)
{
    // The type test has to come first, because the text is extracted right after it. The
    // comparison is exact: "Disk" is refused.
    if (!IsText(value))
    {
        return false;
    }
    const std::string text = value.TextAsString();
    return text == "disk" || text == "memory";
}

bool IsNonZeroUint32(const TupleElement& value)
{
    return IsUint32(value) && value.GetWord() != 0;
}

bool IsCapacityBytes(const TupleElement& value)
{
    // Only the 64-bit type passes, so the same number stored as UInt32 is refused. Both bounds are
    // inclusive.
    return value.GetType() == TupleElementType::UInt64 && value.GetWord() >= 1 &&
           value.GetWord() <= maxCapacityBytes;
}

// The five kind fields in constructor order: effect, edit, level, encryption, scopes.
Config::SettingDefinition Entry(const char* name, const Tuple& defaultValue, std::uint8_t effect,
                                std::uint8_t edit, std::uint8_t level, std::uint8_t encryption,
                                std::uint8_t scopes, const char* description, const char* hint,
                                Config::SettingValidator validator,
                                Config::SettingInputConverter inputConverter = {},
                                Config::SettingDisplayConverter displayConverter = {})
{
    // The default arrives wrapped in a one-element tuple, and element 0 carries its type along
    // with its value. That is why callers spell out std::uint32_t or std::uint64_t: the type has
    // to be one the entry's own validator accepts.
    return Config::MakeSettingEntry(
        {"DataCache", name},
        Config::SettingProperties(defaultValue.Get(0), effect, edit, level, encryption, scopes,
                                  description, hint, std::move(validator),
                                  std::move(inputConverter), std::move(displayConverter)));
}

Config::SettingDefinitionList BuildDefinitions()
{
    // These values go into five adjacent std::uint8_t parameters of Entry, so two swapped
    // arguments still compile. Check the order by eye when adding an entry.
    constexpr auto immediate = SettingDefinition::Immediate;
    constexpr auto afterRestart = SettingDefinition::AfterRestart;
    constexpr auto no = SettingDefinition::No;
    constexpr auto yes = SettingDefinition::Yes;
    constexpr auto basic = SettingDefinition::Basic;
    constexpr auto internal = SettingDefinition::Internal;
    constexpr auto clientSide = SettingDefinition::ClientSide;
    constexpr std::uint8_t localOnly = SettingDefinition::Local;
    // Scopes form a bit mask, so an entry open to both combines the two flags.
    constexpr std::uint8_t bothScopes = SettingDefinition::Local | SettingDefinition::Global;

    Config::SettingDefinitionList definitions;
    // The default counts MiB: 25 GiB is 25 * 1024 = 25600. The validator checks that same unit,
    // not bytes.
    definitions.push_back(Entry(
        "Size", MakeTuple(std::uint32_t{25600}), immediate, yes, basic, clientSide, bothScopes,
        "Local data cache size. The default is 25GiB. 80% of the size is available for pinning.",
        "Min 100MiB. Max 10TiB. Supported units: M(iB), G(iB), T(iB).", &IsSizeMiB,
        &Config::ParseDataCacheSize, &Config::FormatDataCacheSize));
    definitions.push_back(Entry("Enabled", MakeTuple(std::uint32_t{1}), afterRestart, no, internal,
                                clientSide, bothScopes,
                                "Flag denoting whether the data cache is enabled.",
                                "Boolean flag, 0 - False, 1 - True (default)", &IsFlagOfAnyWidth));
    definitions.push_back(
        Entry("Persistence", MakeTuple(std::string("disk")), afterRestart, no, internal, clientSide,
              bothScopes, "Persistence location of the data cache.",
              "String constant. One of 'disk'(default), 'memory'", &IsPersistenceName));
    definitions.push_back(Entry(
        "UploadDelay", MakeTuple(std::uint32_t{2000}), afterRestart, no, internal, clientSide,
        bothScopes, "The time dirty data stays on the local cache before it is picked for upload.",
        "Milliseconds - integer between 1 and 2^32 - 1", &IsNonZeroUint32));
    definitions.push_back(
        Entry("ScheduleUploadInterval", MakeTuple(std::uint32_t{500}), afterRestart, no, internal,
              clientSide, bothScopes,
              "Interval at which we check if there is dirty data ready for upload.",
              "Milliseconds - integer between 1 and 2^32 - 1", &IsNonZeroUint32));
    // Zero is a meaningful value here, hence IsUint32 rather than the IsNonZeroUint32 used by the
    // two upload intervals above.
    definitions.push_back(Entry(
        "PageIndexFlushInterval", MakeTuple(std::uint32_t{5}), afterRestart, no, internal,
        clientSide, bothScopes,
        "Interval at which the data cache flushes its book keeping DB to disk. 0 means never.",
        "Seconds - integer between 0 and 2^32 - 1", &IsUint32));
    // The validator looks at the type alone; whether the path exists or is usable is not checked
    // at this point.
    definitions.push_back(Entry(
        "Location", MakeTuple(std::string()), afterRestart, yes, basic, clientSide, localOnly,
        "Change the location of your data cache.",
        "A locally attached USB 3.0 or greater, or SSD or NVMe drive formatted as APFS or NTFS. "
        "macOS typically mounts devices at \"/Volumes/\". Windows devices can be accessed by "
        "Drive Letter, for example: \"E:\\\".",
        &IsText));
    definitions.push_back(Entry("LocationEffective", MakeTuple(std::string()), immediate, no,
                                internal, clientSide, bothScopes,
                                "This will be different from the location config setting, only "
                                "when the user set a new location and it is still not in effect",
                                "A valid path to a folder on the local file system", &IsText));
    definitions.push_back(Entry("RetryResizeInterval", MakeTuple(std::uint32_t{10000}), immediate,
                                no, internal, clientSide, bothScopes,
                                "Interval at which we retry to resize the cache dynamically.",
                                "Milliseconds - integer between 0 and 2^32 - 1", &IsUint32));
    definitions.push_back(Entry("Capacity", MakeTuple(std::uint64_t{1}), immediate, no, internal,
                                clientSide, bothScopes, "Local data cache size in bytes.",
                                "Min 1, max 1_PiB", &IsCapacityBytes));
    // The empty braces pass an empty validator, so this definition brings no check of its own, not
    // even of the type.
    definitions.push_back(Entry("Id", MakeTuple(std::string()), immediate, no, internal, clientSide,
                                bothScopes, "Local data cache id.",
                                "Id to identify if the existing cache is this user's.", {}));
    return definitions;
}

} // namespace CacheSettingsLocal

namespace Config {

const SettingDefinitionList& GetDataCacheSettings()
{
    // Initialised on the first call, while concurrent first callers wait. If building throws,
    // nothing is kept and the next call tries again.
    static const SettingDefinitionList definitions = CacheSettingsLocal::BuildDefinitions();
    return definitions;
}

std::string ParseDataCacheSize(const std::string& value, const std::string& errorText)
{
    const std::uint64_t bytes = DataSizeParser::ParseInternal(value, DataSizeParser::Mode::Binary);
    // "25G" parses to 26843545600 bytes, leaves no remainder and returns "25600"; 1048577 bytes
    // leave a remainder of 1 and throw. The range is not tested here: 0 bytes would pass this
    // check, and it is IsSizeMiB that bounds the count.
    if (bytes % CacheSettingsLocal::mebibyte != 0)
    {
        THROW_EXCEPTION(InvalidArgumentException(errorText));
    }
    return std::to_string(bytes / CacheSettingsLocal::mebibyte);
}

std::string FormatDataCacheSize(const std::string& stored)
{
    const auto mebibytes = boost::lexical_cast<std::uint64_t>(stored);
    // The product is unsigned 64-bit and would wrap from 2^44 MiB upwards; the largest size
    // IsSizeMiB allows, 10485760 MiB, stays far below that.
    return FormatDataSize(mebibytes * CacheSettingsLocal::mebibyte, false);
}

} // namespace Config

namespace BlockStore {

void CacheSettings::SetSize(std::uint64_t requestedBytes)
{
    // With 4096-byte pages the floor is 16384 bytes: a request for 10000 gives size 16384 and 4
    // pages, while 20000 keeps size 20000 and also gives 4 pages. `pageSize` must be set
    // beforehand, and changing it later leaves `pageCount` stale until this runs again.
    size = std::max(requestedBytes, minimumPageCount * pageSize);
    pageCount = size / pageSize;
}

} // namespace BlockStore
