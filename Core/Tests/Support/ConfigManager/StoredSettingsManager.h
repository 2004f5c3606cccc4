#pragma once

// A configuration manager actor ("ClientConfigManager") that answers the reads from a map of
// stored settings and keeps what it was asked: the scope of every GetSetting and every list
// SetGlobalConfig stored. A registration gets no settings, so the components run on their
// defaults; every other operation throws NotImplementedException. The test thread writes and
// reads the members only while no call is in flight.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingName.h"
#include "Support/ConfigManager/RefusingConfigManager.h"

#include <map>
#include <string>
#include <vector>

namespace ConfigTest {

class StoredSettingsManager : public RefusingConfigManager
{
public:
    // Stores the setting under its full name, replacing what was there.
    void Store(const Config::Setting& setting)
    {
        stored.insert_or_assign(setting.GetFullName(), setting);
    }

    // Throws InvalidKeyException "Invalid key <section>.<name>" for a setting not stored.
    Config::Setting GetTargetSetting(const std::string& section,
                                     const std::string& name) const override
    {
        Config::Setting setting;
        if (!GetSetting(section, name, GetSettingScope::Global, &setting))
        {
            THROW_EXCEPTION(
                InvalidKeyException("Invalid key " + Config::JoinSettingName(section, name)));
        }
        return setting;
    }

    // Throws InvalidStateException "store unavailable" while `failure` is set, the scope noted.
    bool GetSetting(const std::string& section, const std::string& name, GetSettingScope scope,
                    Config::Setting* out) const override
    {
        scopes.push_back(scope);
        if (failure)
        {
            THROW_EXCEPTION(InvalidStateException("store unavailable"));
        }
        const auto found = stored.find(Config::JoinSettingName(section, name));
        if (found == stored.end())
        {
            return false;
        }
        *out = found->second;
        return true;
    }

    // Keeps the list in `globalWrites`; throws InvalidStateException "store unavailable" while
    // `failure` is set, keeping only the caller.
    void SetGlobalConfig(const Config::SettingList& settings, CallerKind caller) override
    {
        lastGlobalCaller = caller;
        if (failure)
        {
            THROW_EXCEPTION(InvalidStateException("store unavailable"));
        }
        globalWrites.push_back(settings);
    }

    void AddDefinitions(const Config::SettingDefinitionList&) override {}
    Config::SettingList RegisterActor(const std::string&) override { return {}; }
    Config::SettingList RegisterActorForTargets(const std::string&,
                                                const std::vector<std::string>&) override
    {
        return {};
    }
    Config::SettingList RegisterObserver(const std::string&, const std::string&) override
    {
        return {};
    }
    Config::SettingList GetSettings(const std::string&) const override { return {}; }

    std::map<std::string, Config::Setting> stored;
    bool failure = false;
    // Every GetSetting's scope, in order (GetTargetSetting's as Global).
    mutable std::vector<GetSettingScope> scopes;
    std::vector<Config::SettingList> globalWrites;
    CallerKind lastGlobalCaller = CallerKind::User;
};

} // namespace ConfigTest
