#pragma once

#include "Common/BasicTypes/Version.h"
#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingDefinition.h"

#include <map>
#include <string>
#include <vector>

namespace Config {

// The configuration manager's storage of setting values in the filespace's metadata store, one
// key per setting and node (node id 0: the filespace-wide scope). Lets the local settings
// sources keep a node's own values there without knowing the actor. Every operation suspends
// the calling actor on the metadata store; failures of the store pass to the caller.
class KeyStoreConfigUtils
{
public:
    virtual ~KeyStoreConfigUtils() = default;

    // Adds every readable stored setting of the node to `out`, keyed by full name; a name
    // already in `out` keeps its entry. Unreadable entries are skipped (and logged).
    virtual void ReadNodeSettings(NodeId nodeId,
                                  std::map<std::string, ExtendedSetting>& out) const = 0;

    // Reads one stored setting of the node under the key of the given encryption kind; true and
    // `out` filled when a readable value is stored.
    virtual bool ReadSetting(SettingDefinition::Encryption encryption, NodeId nodeId,
                             const std::string& section, const std::string& name,
                             Setting* out) const = 0;

    // Whether a value of the definition is stored for the node (readable or not).
    virtual bool HasStoredSetting(NodeId nodeId, const SettingDefinition& definition) const = 0;

    // Writes the settings of the node in one batch, each under the key of its definition's kind
    // and in its protected form. Throws InvalidKeyException for a name without definition
    // (nothing is written).
    virtual void StoreSettings(NodeId nodeId, const SettingList& settings) = 0;

    // Deletes the stored values of the full names for the node in one batch.
    virtual void RemoveSettings(NodeId nodeId, const std::vector<std::string>& fullNames) = 0;

    // ReadNodeSettings restricted to one section.
    virtual void ReadNodeSectionSettings(NodeId nodeId, const std::string& section,
                                         std::map<std::string, Setting>& out) const = 0;
};

} // namespace Config
