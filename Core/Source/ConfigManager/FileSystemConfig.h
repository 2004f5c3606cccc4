#pragma once

#include "Actors/ActorRef.h"
#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/Tuple/Tuple.h"

#include <boost/uuid/uuid.hpp>

#include <string>

// The legacy filespace configuration record: named configuration values that filespaces of the
// oldest key layout keep in key space 1 of their metadata store, one key per name. Here only its
// key form, which the configuration manager also uses to lock the creation of the common config
// key.
class FileSystemConfig
{
public:
    // REQUIRES: metaStore serves the tuple key store of the filespace (may be empty when only
    // keys are made).
    FileSystemConfig(ActorRef metaStore, const boost::uuids::uuid& filespaceId,
                     KeyStackVersion keyStackVersion);

    // The key of a configuration name: (uint8 1, the filespace id as a UUID element, the name).
    // Throws InvalidArgumentException for an empty name.
    static Tuple MakeConfigKey(const boost::uuids::uuid& filespaceId, const std::string& name);
    Tuple MakeConfigKey(const std::string& name) const;

    KeyStackVersion GetKeyStackVersion() const { return m_keyStackVersion; }

private:
    ActorRef m_metaStore;
    boost::uuids::uuid m_filespaceId;
    KeyStackVersion m_keyStackVersion;
};
