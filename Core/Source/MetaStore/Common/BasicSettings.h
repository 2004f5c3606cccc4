#pragma once

#include "MetaStore/Common/Settings.h"

#include <map>
#include <string>

// The plain settings table: a map from key to value; a default-constructed one is empty.
class BasicSettings : public Settings
{
public:
    Poco::Dynamic::Var Get(const std::string& key,
                           const Poco::Dynamic::Var& defaultValue) const override;

    // Stores the value under the key, replacing one stored before.
    void Set(const std::string& key, const Poco::Dynamic::Var& value);

private:
    std::map<std::string, Poco::Dynamic::Var> values;
};
