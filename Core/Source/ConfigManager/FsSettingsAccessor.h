#pragma once

#include "Actors/ActorRef.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/Setting.h"

#include <cstdint>
#include <string>

// Read access to a filespace's stored settings for components outside the configuration
// manager. Every read is one call of the configuration manager actor at priority 0: inside a
// resumable actor it awaits on the caller's fiber, on any other thread it blocks on an external
// query. The manager's exceptions reach the caller unchanged; a stopped manager fails the call
// with ActorStoppedException. Holds no mutable state: calls may come from any thread or actor.
class FsSettingsAccessor
{
public:
    // REQUIRES: configManager refers to an actor that serves ConfigManagerBase; throws
    // InvalidArgumentException when it is null.
    explicit FsSettingsAccessor(ActorRef configManager);

    // The stored (filespace-wide) value of (section, name), never the definition's default.
    // Throws InvalidKeyException "Invalid key " + section + "." + name when nothing is stored.
    Config::Setting GetRequired(const std::string& section, const std::string& name) const;

    // Fills `out` with the stored value and returns true; false when nothing is stored.
    bool TryGet(const std::string& section, const std::string& name, Config::Setting& out) const;

    // The stored FilespaceInit.filespaceVersion; version 3 when nothing is stored. Throws
    // boost::numeric::positive_overflow when the stored number exceeds 16 bits.
    FilespaceVersion GetFilespaceVersion() const;

    // The stored FilespaceInit.encryptionMode; "encrypted" when nothing is stored.
    std::string GetEncryptionMode() const;

    // The block size in bytes: the manager's FilespaceConfig.blockSize (in KiB) times 1024,
    // computed in 64 bits so that sizes of 4 GiB and more do not wrap. Throws what the
    // manager's lookup throws.
    uint64_t GetBlockSize() const;

private:
    ActorRef m_configManager;
};
