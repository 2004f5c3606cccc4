#pragma once

#include "Actors/ActorRef.h"

#include <memory>

class ServerCryptoConfig;
class UserCryptoConfig;

// What the configuration manager of a filespace client serves beyond the configuration manager:
// the crypto configurations of the logged-in user, and the creation of the filespace's common
// config key. Callers reach it by method-call messages.
class ClientConfigManagerBase
{
public:
    virtual ~ClientConfigManagerBase() = default;

    // Creates a new common config key and stores it as the settings "commonConfigKey" (client
    // side encrypted) and "serverCommonConfigKey" (encrypted for the hub) of the section
    // "ConfigBootstrap"; logs "Failed common config key" when no key is held afterwards.
    // Throws what storing the key throws.
    virtual void InitializeCommonConfigKey() = 0;

    // Takes the key-range locking actor (may be empty) and the crypto configurations in place of
    // the held ones, moves local settings still kept in the metadata store into the settings
    // file, switches to the file when it exists and observes the configuration's key ranges.
    // Throws when a failed move left a settings file that could not be removed, and what the
    // metadata store throws.
    virtual void SetCryptoConfig(ActorRef keyRangeLocking,
                                 std::shared_ptr<UserCryptoConfig> userCrypto,
                                 std::shared_ptr<ServerCryptoConfig> serverCrypto) = 0;

    // Drops the locking actor, the crypto configurations and the common config key, and ends the
    // observation of the configuration's key ranges. Local settings stay readable.
    virtual void ResetCryptoConfig() = 0;
};
