#pragma once

// Test support for the access manager: real RSA-2048 keys (made once per process, they are slow
// to generate), a key provider that serves a chosen set of them and counts its calls, and the
// client metadata store with the auth index registered, whose owner's fiber runs the manager.

#include "Common/ScopedFilespaceVersion.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/AccessEntryKeys.h"
#include "FileSystem/Auth/AccessManager.h"
#include "FileSystem/Auth/UserCryptoProvider.h"
#include "MetaStore/Common/MetaStoreIndexControl.h"
#include "Metadata/ManagerStoreTestSupport.h"

#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid_generators.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace AccessTest {

inline boost::uuids::uuid MakeId(int n)
{
    boost::uuids::uuid id{};
    id.data[15] = static_cast<std::uint8_t>(n);
    id.data[0] = 0x42;
    return id;
}

// The n-th of a few RSA keys shared by every test of the process.
inline std::shared_ptr<RSACryptoBase> TestKey(std::size_t n)
{
    static std::vector<std::shared_ptr<RSACryptoBase>> keys;
    while (keys.size() <= n)
    {
        keys.push_back(MakeRsaCryptoHelper(FilespaceVersion::V6));
    }
    return keys[n];
}

// Serves the keys it was given; GetRootUserCrypto answers with the first pair, as the root-user
// provider does, and counts the calls of both.
class FakeCryptoProvider : public Auth::UserCryptoProvider
{
public:
    void Add(const boost::uuids::uuid& principal, std::shared_ptr<RSACryptoBase> key)
    {
        keys[principal] = std::move(key);
    }

    CryptoStores GetCryptoStores(const std::vector<boost::uuids::uuid>& principals) const override
    {
        ++storeCalls;
        CryptoStores stores;
        for (const auto& principal : principals)
        {
            if (const auto found = keys.find(principal); found != keys.end())
            {
                stores.emplace_back(principal, found->second);
            }
        }
        return stores;
    }

    std::shared_ptr<RSACryptoBase>
    GetRootUserCrypto(const boost::uuids::uuid& principal) const override
    {
        ++rootCalls;
        CryptoStores stores = GetCryptoStores({principal});
        if (stores.empty())
        {
            throw std::runtime_error("no key");
        }
        return stores.front().second;
    }

    std::unordered_map<boost::uuids::uuid, std::shared_ptr<RSACryptoBase>,
                       boost::hash<boost::uuids::uuid>>
        keys;
    mutable int storeCalls = 0;
    mutable int rootCalls = 0;
};

// The client metadata store (in memory) with the auth index, at one filespace version.
class AuthStore
{
public:
    explicit AuthStore(FilespaceVersion version)
        : scopedVersion(version)
        , store(version)
        , keySpace(Auth::GetAuthKeySpace(version))
    {
        store.client.Call(&MetaStoreIndexControl::RegisterIndex,
                          Auth::AuthIndexBuilder::GetBuilderFunc());
    }

    template <typename Work>
    auto OnOwner(Work work)
    {
        return store.OnOwner(std::move(work));
    }

    TupleKeyStore& Store() { return store.Store(); }

    // Every key of the range, read on the owner.
    std::vector<Tuple> Keys(TupleRange range)
    {
        return OnOwner([&] {
            std::vector<Tuple> keys;
            for (auto it = Store().GetIterator(KeyRangeQuery(std::move(range))); it->IsValid();
                 it->MoveNext())
            {
                Tuple key;
                key.Assign(it->GetKey());
                keys.push_back(std::move(key));
            }
            return keys;
        });
    }

    ScopedFilespaceVersion scopedVersion;
    MetadataTest::ManagerStore store;
    std::uint8_t keySpace;
};

inline ShareAccess MakeShare(const FileId& id, std::optional<std::string> name,
                             const std::string& key, Permissions permissions,
                             std::optional<std::string> second = std::nullopt)
{
    ShareAccess share;
    share.id = id;
    share.name = std::move(name);
    share.access.key = SecureString(key.data(), key.size());
    if (second)
    {
        share.access.bwdKey = SecureString(second->data(), second->size());
    }
    share.access.permissions = permissions;
    return share;
}

} // namespace AccessTest
