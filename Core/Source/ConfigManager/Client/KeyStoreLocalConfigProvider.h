#pragma once

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/Version.h"
#include "ConfigManager/Client/LocalConfigProviderBase.h"

namespace Config {

class KeyStoreConfigUtils;

// The local settings of a client whose settings have not been moved into its settings file yet:
// kept in the filespace's metadata store under the client's own node id, in the layout of the
// filespace-wide settings. Every operation is the configuration manager's KeyStoreConfigUtils
// operation for the node id; results and errors are the manager's. Operations suspend the calling
// actor on the metadata store.
class KeyStoreLocalConfigProvider : public LocalConfigProviderBase
{
public:
    // `metaStore` is held only to keep the metadata store actor alive while the source exists.
    // REQUIRES: utils outlives the source.
    KeyStoreLocalConfigProvider(KeyStoreConfigUtils* utils, NodeId nodeId, ActorRef metaStore);

    void GetLocalSettings(std::map<std::string, ExtendedSetting>& out) const override;
    bool GetLocalSetting(SettingDefinition::Encryption encryption, const std::string& section,
                         const std::string& name, Setting* out) const override;
    void SetLocalSettings(const SettingList& settings) override;
    bool HasLocalSetting(const SettingDefinition& definition) const override;
    void DeleteLocalSettings(const std::vector<std::string>& fullNames) override;
    void GetSectionSettings(const std::string& section,
                            std::map<std::string, Setting>& out) const override;

private:
    KeyStoreConfigUtils* m_utils;
    NodeId m_nodeId;
    ActorRef m_metaStore;
};

} // namespace Config
