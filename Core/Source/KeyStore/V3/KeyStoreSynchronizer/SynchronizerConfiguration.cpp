/*
 * Reads numeric settings through an accessor function, so that the reader does not depend on where
 * the values come from. The process accessor hands out configured values as text and passes the
 * fallback through untouched, and the reader checks text more strictly than other values.
 */
#include "KeyStore/V3/KeyStoreSynchronizer/SynchronizerConfiguration.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <Poco/Exception.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <cctype>

namespace V3 {

ConfigurationAccessor
MakeProcessConfigurationAccessor(const Poco::Util::AbstractConfiguration* configuration)
{
    return [configuration](const std::string& key,
                           const Poco::Dynamic::Var& fallback) -> Poco::Dynamic::Var {
        // Looked up at every call, so a key set after the accessor was made is found.
        if (configuration == nullptr || !configuration->hasProperty(key))
        {
            return fallback;
        }
        return configuration->getString(key);
    };
}

std::uint64_t ReadUnsignedSetting(const ConfigurationAccessor& accessor, const std::string& key,
                                  std::uint64_t fallback)
{
    if (!accessor)
    {
        return fallback;
    }
    // The fallback travels as a number, so an absent key skips the text check below.
    const Poco::Dynamic::Var value = accessor(key, fallback);
    // A text of digits only: the number conversion would read "-1" as its two's complement and
    // " 5" or "5s" as 5, turning a typing error into a setting nobody asked for.
    if (value.isString())
    {
        const std::string text = value.toString();
        bool digits = !text.empty();
        for (const char c : text)
        {
            // The cast matters: isdigit is undefined for a negative char.
            digits = digits && std::isdigit(static_cast<unsigned char>(c)) != 0;
        }
        if (!digits)
        {
            THROW_EXCEPTION(InvalidArgumentException("Not an unsigned number: setting \"" + key +
                                                     "\" = \"" + text + "\""));
        }
    }
    // Digits alone can still be too large: 18446744073709551616 is one past the 64-bit range.
    // Values that came as another type are judged here too.
    try
    {
        return value.convert<std::uint64_t>();
    }
    catch (const Poco::Exception& error)
    {
        THROW_EXCEPTION(InvalidArgumentException("Not an unsigned number: setting \"" + key +
                                                 "\" = \"" + value.toString() + "\""),
                        error.displayText());
    }
}

} // namespace V3
