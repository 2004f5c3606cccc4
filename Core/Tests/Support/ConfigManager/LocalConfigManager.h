#pragma once

// The real configuration manager ("ClientConfigManager") for tests, with its local scope in a map
// and a filespace-wide scope that holds nothing, so that every setting is local or the default.
// A component registers with it and receives every change a test makes.
//
//     ActorRef store = system.CreateActorOf(dispatcher, "MetaStore", [] {
//         return std::make_unique<EmptyMetaStore>();
//     });
//     ActorRef manager = system.CreateActorOf(dispatcher, "ClientConfigManager", [store] {
//         return std::make_unique<LocalConfigManager>(store);
//     });

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigManager.h"
#include "ConfigManager/SettingName.h"
#include "KeyStore/Common/TupleKeyStore.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ConfigTest {

// An iterator over nothing.
class EmptyTupleIterator : public TupleIterator
{
public:
    bool IsValid() const override { return false; }
    bool HasMore() const override { return false; }
    bool IsBypassed() const override { return false; }
    ConstTuple GetKey() const override { THROW_EXCEPTION(InvalidStateException("No record")); }
    ConstTuple GetValue() const override { THROW_EXCEPTION(InvalidStateException("No record")); }
    void MoveFirst() override {}
    void MoveNext() override {}
};

// The filespace-wide scope of the configuration manager: a metadata store that holds nothing and
// refuses writes, so every setting is local or the default.
class EmptyMetaStore : public CallableActor<TupleKeyStore>
{
public:
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        THROW_EXCEPTION(NotImplementedException(),
                        "This configuration manager keeps no global settings");
    }
    void Commit(std::shared_ptr<TupleWriteBatch>) override
    {
        THROW_EXCEPTION(NotImplementedException(),
                        "This configuration manager keeps no global settings");
    }
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery&) const override
    {
        return std::make_unique<EmptyTupleIterator>();
    }
    void Flush() override {}
};

// The configuration manager of a client with the local scope in a map, over a metadata store
// that holds no global values.
class LocalConfigManager : public Config::ConfigManager
{
public:
    explicit LocalConfigManager(ActorRef metaStore)
        : ConfigManager(MakeParams(std::move(metaStore)))
    {}
    // Over the parameters the test chooses (its node, its lock service, its definitions).
    explicit LocalConfigManager(Config::ConfigManagerParams&& params)
        : ConfigManager(std::move(params))
    {}

    std::vector<Config::ExtendedSetting> GetLocalConfig() const override
    {
        ExtendedSettingMap settings;
        for (const auto& [fullName, setting] : local)
        {
            settings.emplace(
                fullName, Config::ExtendedSetting(setting, Config::ExtendedSetting::Scope::Local));
        }
        return ToListedSettings(settings);
    }

    std::map<std::string, Config::Setting> local;

protected:
    bool GetLocalSetting(Encryption, const std::string& section, const std::string& name,
                         Config::Setting* out) const override
    {
        const auto found = local.find(Config::JoinSettingName(section, name));
        if (found == local.end())
        {
            return false;
        }
        *out = found->second;
        return true;
    }
    void StoreLocalSettings(const Config::SettingList& settings) override
    {
        for (const auto& setting : settings)
        {
            local.insert_or_assign(setting.GetFullName(), setting);
        }
    }
    void RemoveLocalSettings(const std::vector<std::string>& fullNames) override
    {
        for (const auto& fullName : fullNames)
        {
            local.erase(fullName);
        }
    }
    void GetLocalSectionSettings(const std::string& section, SettingMap& out) const override
    {
        for (const auto& [fullName, setting] : local)
        {
            if (setting.section == section)
            {
                out.try_emplace(fullName, setting);
            }
        }
    }
    bool IsHub() const override { return false; }
    void HandleBootstrapSettings(const std::string&, const Config::SettingList&) override {}

private:
    static Config::ConfigManagerParams MakeParams(ActorRef metaStore)
    {
        Config::ConfigManagerParams params;
        params.nodeId = 5;
        params.metaStore = std::move(metaStore);
        return params;
    }
};

} // namespace ConfigTest
