/*
 * Forwards each local-settings operation to the shared KeyStoreConfigUtils, adding the node id
 * fixed at construction. No setting is held here, so results always come from the utils call just
 * made.
 */
#include "ConfigManager/Client/KeyStoreLocalConfigProvider.h"

#include "ConfigManager/KeyStoreConfigUtils.h"

#include <utility>

namespace Config {

// `utils` is borrowed and used by every operation, so it must not be null; the actor reference is
// owned and no method reads it.
KeyStoreLocalConfigProvider::KeyStoreLocalConfigProvider(KeyStoreConfigUtils* utils, NodeId nodeId,
                                                         ActorRef metaStore)
    : m_utils(utils)
    , m_nodeId(nodeId)
    , m_metaStore(std::move(metaStore))
{}

void KeyStoreLocalConfigProvider::GetLocalSettings(
    std::map<std::string, ExtendedSetting>& out) const
{
    m_utils->ReadNodeSettings(m_nodeId, out);
}

bool KeyStoreLocalConfigProvider::GetLocalSetting(SettingDefinition::Encryption encryption,
                                                  const std::string& section,
                                                  const std::string& name, Setting* out) const
{
    // Section and name are both strings, so swapping them would still compile; the encryption kind
    // goes first here, ahead of the node id.
    return m_utils->ReadSetting(encryption, m_nodeId, section, name, out);
}

void KeyStoreLocalConfigProvider::SetLocalSettings(const SettingList& settings)
{
    m_utils->StoreSettings(m_nodeId, settings);
}

bool KeyStoreLocalConfigProvider::HasLocalSetting(const SettingDefinition& definition) const
{
    return m_utils->HasStoredSetting(m_nodeId, definition);
}

void KeyStoreLocalConfigProvider::DeleteLocalSettings(const std::vector<std::string>& fullNames)
{
    m_utils->RemoveSettings(m_nodeId, fullNames);
}

void KeyStoreLocalConfigProvider::GetSectionSettings(const std::string& section,
                                                     std::map<std::string, Setting>& out) const
{
    m_utils->ReadNodeSectionSettings(m_nodeId, section, out);
}

} // namespace Config
