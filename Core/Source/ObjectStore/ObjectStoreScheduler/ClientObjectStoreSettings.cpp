/*
 * Defines the client-side settings of the object scheduler, with their defaults, limits and text
 * conversions, and looks up their values. The Make helpers build the entries in layers, down to
 * MakeEntry, which fixes the properties that all of them share. GetClientObjectStoreSettings holds
 * the finished table, and GetObjectSchedulerSetting falls back to it when the given list does not
 * contain a setting.
 */
#include "ObjectStore/ObjectStoreScheduler/ClientObjectStoreSettings.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/TupleElement.h"
#include "ConfigManager/FormatDataSize.h"
#include "ConfigManager/SettingConverters.h"
#include "ConfigManager/SettingValidators.h"

#include <boost/lexical_cast.hpp>

#include <utility>

namespace ClientObjectStoreSettingsLocal {

// Used both to define the entries and to match given settings, so the two cannot drift apart.
constexpr const char* Section = "ObjectScheduler";

// The type is tested before the word is read. A rate of 0 is refused; having no limit is expressed
// by UnlimitedRate instead.
bool IsRate(const TupleElement& value)
{
    return value.GetType() == TupleElementType::UInt64 && value.GetWord() != 0;
}

std::string ConvertRateInput(const std::string& text, const std::string& context)
{
    // The match is exact, so "Unlimited" with a capital goes to the size conversion like any other
    // text. The sentinel is returned as digits, the form that ShowRate parses.
    if (text == "unlimited")
    {
        return std::to_string(Config::UnlimitedRate);
    }
    return Config::ConvertDecimalDataSize(text, context);
}

std::string ShowRate(const std::string& stored)
{
    // lexical_cast throws bad_lexical_cast unless the whole text is a number that fits in 64 bits,
    // so this expects the stored form and not input such as "10 MB".
    return Config::FormatRate(boost::lexical_cast<std::uint64_t>(stored));
}

Config::SettingDefinition MakeEntry(const char* name, const TupleElement& defaultValue,
                                    std::uint8_t level, const char* description,
                                    const char* valueHint, Config::SettingValidator validator,
                                    Config::SettingInputConverter inputConverter = {},
                                    Config::SettingDisplayConverter displayConverter = {})
{
    // Converters left at their defaults are passed on empty, as happens for all counts and alerts;
    // only the rates supply their own.
    return Config::MakeSettingEntry(
        {Section, name},
        Config::SettingProperties(
            defaultValue, Config::SettingDefinition::Immediate, Config::SettingDefinition::Yes,
            level, description, valueHint, std::move(validator), std::move(inputConverter),
            std::move(displayConverter), Config::SettingDefinition::ClientSide,
            Config::SettingDefinition::Local | Config::SettingDefinition::Global));
}

Config::SettingDefinition MakeCount(const char* name, std::uint32_t defaultValue,
                                    std::uint8_t level, const char* description,
                                    const char* valueHint, std::uint32_t low, std::uint32_t high)
{
    // The bounds are captured by value because the validator is kept in the definition and runs
    // after this call has returned. The hint is separate text, so a change of bounds must be made
    // there too.
    return MakeEntry(name, TupleElement::FromUInt32(defaultValue), level, description, valueHint,
                     [low, high](const TupleElement& value) {
                         return Config::IsUint32Between(value, low, high);
                     });
}

Config::SettingDefinition MakeRate(const char* name, const char* description)
{
    return MakeEntry(name, TupleElement::FromUInt64(Config::UnlimitedRate), 0, description,
                     "Integer. Supported units: KB, MB, GB, TB", &IsRate, &ConvertRateInput,
                     &ShowRate);
}

Config::SettingDefinition MakeAlert(const char* name, std::uint32_t defaultValue,
                                    const char* description)
{
    return MakeCount(name, defaultValue, 0, description, "Integer between 1 and 60000", 1, 60000);
}

} // namespace ClientObjectStoreSettingsLocal

namespace Config {

Setting GetObjectSchedulerSetting(const SettingList& settings, const std::string& name)
{
    // The first match wins if the list holds a setting twice. Its value is returned as it stands,
    // without running the validator.
    for (const Setting& setting : settings)
    {
        if (setting.section == ClientObjectStoreSettingsLocal::Section && setting.name == name)
        {
            return setting;
        }
    }
    // Names alone are compared here, since every definition belongs to the one section. Asking for
    // "RetryTimeout" with an empty list gives the default of 60, while a name that is not in the
    // table throws.
    for (const SettingDefinition& definition : GetClientObjectStoreSettings())
    {
        if (definition.name == name)
        {
            return definition.GetDefaultSetting();
        }
    }
    THROW_EXCEPTION(InvalidKeyException("Invalid key " + name));
}

std::string FormatRate(std::uint64_t rate)
{
    // The sentinel is tested first, as otherwise it would be shown as an ordinary size. The word
    // matches the one ConvertRateInput accepts, so displayed text can be entered again.
    return rate == UnlimitedRate ? std::string("unlimited") : FormatDataSize(rate, true);
}

// Names must be unique in this table, because the lookup by name stops at the first match.
const SettingDefinitionList& GetClientObjectStoreSettings()
{
    using namespace ClientObjectStoreSettingsLocal;
    // Built once, on the first call, and C++ makes that initialisation thread-safe. The returned
    // reference stays valid until static objects are destroyed at program exit.
    static const SettingDefinitionList definitions{
        MakeCount("MaxDownloadConns", 64, 0,
                  "Maximum parallel download connections - object store to client.",
                  "Integer between 1 and 1000", 1, 1000),
        MakeCount("MaxUploadConns", 64, 0,
                  "Maximum parallel upload connections - client to object store.",
                  "Integer between 1 and 1000", 1, 1000),
        MakeRate("MaxDownloadRate", "Maximum download rate in bytes/s - object store to client. "
                                    "The default is unlimited."),
        MakeRate("MaxUploadRate", "Maximum upload rate in bytes/s - client to object store. The "
                                  "default is unlimited."),
        MakeCount("RetryTimeout", 60, 1,
                  "Maximum time in seconds to retry any failed object store request. Recommended "
                  "timeout should be less than 'FileSystem.IoTimeout'. Use option with caution.",
                  "Seconds - integer between 1 and 3600", 1, 3600),
        MakeAlert("GetLatencyLowAlert", 2500,
                  "GET request latency low alert threshold in milliseconds."),
        MakeAlert("GetLatencyMediumAlert", 5000,
                  "GET request latency medium alert threshold in milliseconds."),
        MakeAlert("GetLatencyHighAlert", 10000,
                  "GET request latency high alert threshold in milliseconds."),
        MakeAlert("PutLatencyLowAlert", 5000,
                  "PUT request latency low alert threshold in milliseconds."),
        MakeAlert("PutLatencyMediumAlert", 10000,
                  "PUT request latency medium alert threshold in milliseconds."),
        MakeAlert("PutLatencyHighAlert", 15000,
                  "PUT request latency high alert threshold in milliseconds."),
    };
    return definitions;
}

} // namespace Config
