#pragma once

// A file-system manager as the file-system actor builds it: over the client metadata store (in
// memory or on LMDB) with the path index and the file-system procedures registered, the real
// crypto context with its key chain (started from a share of the root with fixed keys) and the
// version's raw manager it climbs with. The manager's calls run on the store's owner (use OnOwner).

#include "Crypto/AESCrypto.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "MetaStore/Common/SmartAwaitTupleKeyStore.h"
#include "Metadata/DataStream/NullDataStreamReader.h"
#include "Metadata/FileSystemManager.h"
#include "Metadata/FileSystemStoredProcs.h"
#include "Metadata/FsCryptoContext.h"
#include "Metadata/KvHelpers/FileAttributeKvHelperWrapper.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/ManagerStoreTestSupport.h"
#include "Metadata/RawFileSystemManager.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace MetadataTest {

// The root's keys: fixed, so that a store written by one process opens in another.
inline SecureString RootFwdKey()
{
    return SecureString(32, 'F');
}

inline SecureString RootBwdKey()
{
    return SecureString(32, 'B');
}

inline std::vector<ShareAccess> RootShares()
{
    ShareAccess share;
    share.id = FileId::Root();
    share.access.key = RootFwdKey();
    share.access.bwdKey = RootBwdKey();
    share.access.permissions = Permissions{Permissions::Full};
    return {share};
}

// A tuple's bytes, as a map key.
inline std::string TupleBytes(const ConstTuple& tuple)
{
    return std::string(tuple.GetData(), tuple.GetSize());
}

inline ConstTuple TupleOfBytes(const std::string& bytes)
{
    return ConstTuple(MemRange(bytes.data(), bytes.size()));
}

class FsManagerWorld
{
public:
    // REQUIRES: the process's filespace version is `version` (the key chain reads it).
    explicit FsManagerWorld(FilespaceVersion version, std::shared_ptr<KeyStore> keyStore = nullptr,
                            bool fresh = true)
        : store(version, std::move(keyStore), fresh)
        , procedures(store.client.actor)
        , raw(CreateRawFileSystemManager(version, store.Store(), store.Helper()))
    {
        Start(version);
    }

    // One of several clients of sharedSystem (see ManagerStore), node its node.
    FsManagerWorld(TestActorSystem& sharedSystem, FilespaceVersion version, NodeId node,
                   const std::string& name)
        : store(sharedSystem, version, node, name)
        , procedures(store.client.actor)
        , raw(CreateRawFileSystemManager(version, store.Store(), store.Helper()))
    {
        Start(version);
    }

    ~FsManagerWorld()
    {
        store.OnOwner([this] { manager->Stop(); });
    }

    FsManagerWorld(const FsManagerWorld&) = delete;
    FsManagerWorld& operator=(const FsManagerWorld&) = delete;

private:
    void Start(FilespaceVersion version)
    {
        store.client.OnActor([this](ClientMetaStoreActor& actor) {
            FileSystemStoredProcs::Register(actor, store.helper, store.client.node, false);
        });
        context =
            std::make_unique<FsCryptoContext>(RootShares(), std::make_unique<AESCrypto>(), 10000);
        context->SetRawFileSystemManager(raw.get());
        attributes = std::make_unique<FileAttributeKvHelperWrapper>(
            context.get(), std::make_unique<NullDataStreamReader>());
        manager =
            MakeFileSystemManager(version, store.Store(), procedures, store.client.node, -1,
                                  context.get(), store.helper.get(), attributes.get(), nullptr);
        store.OnOwner([this] { manager->Start(nullptr); });
    }

public:
    // Empties the key chain's cache: what it then opens, it opens from the stored records alone.
    void ForgetKeys()
    {
        store.OnOwner([this] { context->UpdateShares(RootShares()); });
    }

    template <typename Work>
    auto OnOwner(Work work) -> std::invoke_result_t<Work>
    {
        return store.OnOwner(std::move(work));
    }

    FsManager::EntryKey Create(FsEntry::Type type, const LinkId& parent, const std::string& name,
                               std::optional<std::string> linkTarget = std::nullopt)
    {
        CreateEntryParams params;
        params.type = type;
        params.parentId = parent;
        params.name = name;
        params.linkTarget = std::move(linkTarget);
        return OnOwner([&] { return manager->Create(params); });
    }

    // Moves or renames the entry; only the names' last components count.
    void Move(const LinkId& srcParent, const std::string& srcName, const LinkId& dstParent,
              const std::string& dstName)
    {
        FileSystemManagerBase::MoveEntryParams params;
        params.srcParentId = srcParent;
        params.srcName = srcName;
        params.dstParentId = dstParent;
        params.dstName = dstName;
        OnOwner([&] { manager->MoveEntry(params); });
    }

    // The forward record of name under parent, key and value (an empty value when there is none).
    std::pair<Tuple, Tuple> FwdRecord(const LinkId& parent, const std::string& name)
    {
        return OnOwner([&] {
            const MutableBuffer hmac =
                context->ComputeNameHmac(name, context->GetFwdCryptoKey(parent));
            const Tuple key = NodeKvHelper::FwdBase::MakeKey(parent, hmac.GetMemRange());
            const auto found = store.Store().GetIterator(
                KeyRangeQuery::FromRange(KvHelperSupport::MakeSingleKeyRange(key)));
            Tuple value;
            if (found->IsValid())
            {
                value.Assign(found->GetValue());
            }
            return std::make_pair(key, value);
        });
    }

    // Writes one record in a batch of its own.
    void Put(const ConstTuple& key, const ConstTuple& value)
    {
        OnOwner([&] {
            const auto batch = store.Store().CreateWriteBatch();
            batch->Put(key, value);
            store.Store().Commit(batch);
        });
    }

    // The names a listing of the directory shows, sorted.
    std::vector<std::string> Names(const LinkId& directory)
    {
        return OnOwner([&] {
            std::vector<std::string> names;
            for (const QueryDirItem& item : manager->QueryDir(directory))
            {
                names.push_back(item.name);
            }
            std::sort(names.begin(), names.end());
            return names;
        });
    }

    // Every record of the node key space, key bytes to value bytes.
    std::map<std::string, std::string> Records()
    {
        return OnOwner([this] {
            std::map<std::string, std::string> records;
            const auto iterator = store.Store().GetIterator(KeyRangeQuery::FromRange(
                KvHelperSupport::MakePrefixRange(MakeTuple(std::uint8_t{2}))));
            for (; iterator->IsValid(); iterator->MoveNext())
            {
                records[TupleBytes(iterator->GetKey())] = TupleBytes(iterator->GetValue());
            }
            return records;
        });
    }

    ManagerStore store;
    SmartAwaitTupleKeyStore procedures;
    // The version's, which the key chain climbs with.
    std::unique_ptr<RawFileSystemManagerBase> raw;
    std::unique_ptr<FsCryptoContext> context;
    std::unique_ptr<FileAttributeKvHelperWrapper> attributes;
    std::unique_ptr<FileSystemManagerBase> manager;
};

} // namespace MetadataTest
