#pragma once

// Real key material for the legacy encryption's tests, made once per filespace version from
// throw-away pairs (RSA key generation is slow): two principals of one filespace (one configuration
// key, their own user keys), a principal of another filespace, the hub's key pair as the hub holds
// it, the public half as a client holds it, and another hub's pair.

#include "Common/FileSpace/FilespaceVersion.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"
#include "Support/Crypto/ThrowAwayRsaPairs.h"

#include <map>
#include <memory>
#include <mutex>

namespace ConfigManagerTest {

struct LegacyTestKeys
{
    explicit LegacyTestKeys(FilespaceVersion version)
        : user(UserCryptoConfig::FromPrivateKey(SecureString(32, 'c'),
                                                ThrowAwayRsaPairs::TakePrivateKey(), version))
        , colleague(UserCryptoConfig::FromPrivateKey(SecureString(32, 'c'),
                                                     ThrowAwayRsaPairs::TakePrivateKey(), version))
        , stranger(UserCryptoConfig::FromPrivateKey(SecureString(32, 's'),
                                                    ThrowAwayRsaPairs::TakePrivateKey(), version))
        , hubPair(RSACryptoHelper::Create(ThrowAwayRsaPairs::TakePrivateKey(), version))
        , hub(std::make_shared<ServerCryptoConfig>(hubPair))
        , hubPublic(std::make_shared<ServerCryptoConfig>(hubPair->ExportKeys().first, version))
        , otherHub(std::make_shared<ServerCryptoConfig>(std::shared_ptr<const RSACryptoBase>(
              RSACryptoHelper::Create(ThrowAwayRsaPairs::TakePrivateKey(), version))))
    {}

    std::shared_ptr<UserCryptoConfig> user;
    std::shared_ptr<UserCryptoConfig> colleague;
    std::shared_ptr<UserCryptoConfig> stranger;
    std::shared_ptr<const RSACryptoHelper> hubPair;
    std::shared_ptr<ServerCryptoConfig> hub;
    std::shared_ptr<ServerCryptoConfig> hubPublic;
    std::shared_ptr<ServerCryptoConfig> otherHub;
};

inline const LegacyTestKeys& LegacyTestKeysFor(FilespaceVersion version)
{
    static std::mutex mutex;
    static std::map<FilespaceVersion, std::unique_ptr<const LegacyTestKeys>> made;
    const std::lock_guard lock(mutex);
    auto& keys = made[version];
    if (!keys)
    {
        keys = std::make_unique<const LegacyTestKeys>(version);
    }
    return *keys;
}

} // namespace ConfigManagerTest
