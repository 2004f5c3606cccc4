#include "ObjectStore/Common/ConnectionParams.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ConnectionParamsLocal {

// The first setting of that name, whatever its section.
const Config::Setting* FindSetting(const Config::SettingList& settings, std::string_view name)
{
    const auto found = std::find_if(settings.begin(), settings.end(),
                                    [name](const Config::Setting& s) { return s.name == name; });
    return found == settings.end() ? nullptr : &*found;
}

// A flag is its value read as a number, set when not 0; a text value is read as a decimal number.
bool FlagSet(const Config::Setting& setting)
{
    if (setting.GetValueType() == 1)
    {
        const std::string text = setting.AsString();
        return std::strtoull(text.c_str(), nullptr, 10) != 0;
    }
    return setting.AsUint64() != 0;
}

} // namespace ConnectionParamsLocal

ConnectionParams MakeConnectionParams(const Config::SettingList& settings)
{
    using ConnectionParamsLocal::FindSetting;
    ConnectionParams params;
    const auto addText = [&](const char* name) {
        if (const Config::Setting* setting = FindSetting(settings, name))
        {
            params.emplace_back(name, setting->ValueToString());
        }
    };
    const auto addFlag = [&](const char* name) {
        if (const Config::Setting* setting = FindSetting(settings, name);
            setting && ConnectionParamsLocal::FlagSet(*setting))
        {
            params.emplace_back(name, std::string());
        }
    };
    addText("accessKeyId");
    addText("secretKey");
    addText("provider");
    addFlag("locationConstraint");
    addFlag("virtualAddressing");
    addText("region");
    addText("endpoint");
    // Without it the store reads the endpoint as https: a filespace on plain http would lose
    // its store at the first reconfiguration.
    addText("protocol");
    addText("bucketName");
    addText("objectPrefix");
    return params;
}

ObjectStoreCredentials ReadObjectStoreCredentials(const Config::SettingList& settings)
{
    using ConnectionParamsLocal::FindSetting;
    ObjectStoreCredentials credentials;
    if (const Config::Setting* setting = FindSetting(settings, "accessKeyId"))
    {
        credentials.accessKeyId = setting->ValueToString();
    }
    if (const Config::Setting* setting = FindSetting(settings, "secretKey"))
    {
        credentials.secretKey = setting->ValueToString();
    }
    return credentials;
}
