/*
 * Looks settings up in a map; a key that is absent yields the caller's default, which is not
 * stored.
 */
#include "MetaStore/Common/BasicSettings.h"

Poco::Dynamic::Var BasicSettings::Get(const std::string& key,
                                      const Poco::Dynamic::Var& defaultValue) const
{
    const auto found = values.find(key);
    return found == values.end() ? defaultValue : found->second;
}

void BasicSettings::Set(const std::string& key, const Poco::Dynamic::Var& value)
{
    values[key] = value;
}
