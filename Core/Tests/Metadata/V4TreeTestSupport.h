#pragma once

// A version-4 filespace for the reader and key-chain tests: the client store with its path index,
// the version-4 raw manager over it, and a writer of forward records as the version-4 managers
// write them (name HMAC under the parent's key, name and entry key encrypted under the parent's
// key with the name IV, no tag), every entry with a fresh random key. A raw manager that counts
// the parent links read, and can damage one, wraps it.

#include "Common/FileSystem/FsEntry.h"
#include "Crypto/AESCrypto.h"
#include "Metadata/KvHelpers/NameIv.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/ManagerStoreTestSupport.h"
#include "Metadata/MetadataTestSupport.h"
#include "Metadata/V4/RawFileSystemManager.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace MetadataTest {

// The version-4 raw manager with a count of the parent links read; a link set in `ivOverride`
// answers with that IV text instead of the stored one.
class CountingRawManager : public RawFileSystemManagerBase
{
public:
    explicit CountingRawManager(RawFileSystemManagerBase& inner)
        : inner(inner)
    {}

    std::vector<SubtreeEntry> EnumerateSubtree(const FileId& root,
                                               const FileId* rootParent) const override
    {
        return inner.EnumerateSubtree(root, rootParent);
    }
    void DeleteSubtreeEntry(const SubtreeEntry& entry) override { inner.DeleteSubtreeEntry(entry); }
    bool IsInSubtree(const FileId& root, const FileId& id) const override
    {
        return inner.IsInSubtree(root, id);
    }
    bool ReadBwdRecord(const FileId& id, FileId* parentId, std::string* nameIv,
                       MutableBuffer* encryptedName, MutableBuffer* encryptedFwdKey) override
    {
        ++reads;
        const bool found =
            inner.ReadBwdRecord(id, parentId, nameIv, encryptedName, encryptedFwdKey);
        const auto damaged = ivOverride.find(id);
        if (found && nameIv != nullptr && damaged != ivOverride.end())
        {
            *nameIv = damaged->second;
        }
        return found;
    }
    ListChildrenResult ListChildren(const FileId& directory) override
    {
        return inner.ListChildren(directory);
    }
    FsEntryResult ReadFsEntry(const FileId& id) const override { return inner.ReadFsEntry(id); }
    bool GetEntryParentAndType(const FileId& id, FileId* parentId, FsEntry::Type* type) override
    {
        return inner.GetEntryParentAndType(id, parentId, type);
    }

    int reads = 0;
    std::map<FileId, std::string> ivOverride;

private:
    RawFileSystemManagerBase& inner;
};

class V4Tree
{
public:
    struct Entry
    {
        FileId parent;
        std::string name;
        FsEntry::Type type{};
        SecureString key;
    };

    // How an entry's forward record departs from the ones the managers write.
    struct Damage
    {
        // The name is encrypted under this key instead of the parent's.
        std::optional<SecureString> nameKey;
        // The wrapped key is cut or padded to this many bytes (0: no key).
        std::optional<std::size_t> wrappedKeySize;
    };

    explicit V4Tree(FilespaceVersion version = FilespaceVersion::V4)
        : filespace(version)
        , store(version)
        , raw(store.Store(), store.Helper())
        , counting(raw)
    {
        entries[FileId::Root()] =
            Entry{FileId(), "", FsEntry::Type::Directory, crypto.GenerateKey()};
    }

    // A new entry under parent (written at once); its id is node 1, the next counter.
    FileId Add(const FileId& parent, const std::string& name, FsEntry::Type type,
               const Damage& damage = {})
    {
        const FileId id(NodeId(1u), ++counter);
        Link(id, parent, name, type, damage);
        return id;
    }

    // The forward record of id (a new entry or one already in the tree, which then keeps its key)
    // under parent.
    void Link(const FileId& id, const FileId& parent, const std::string& name, FsEntry::Type type,
              const Damage& damage = {})
    {
        if (!entries.contains(id))
        {
            entries[id] = Entry{parent, name, type, crypto.GenerateKey()};
        }
        const Entry& entry = entries.at(id);
        const SecureString& up = entries.at(parent).key;
        const MutableBuffer hmac = NameHmac(parent, name);
        const std::string iv = MakeNameIv(hmac.GetMemRange());
        const MutableBuffer encryptedName =
            crypto.EncryptString(name, AESCryptoKey{damage.nameKey.value_or(up), iv}).ciphertext;
        MutableBuffer wrapped = crypto.EncryptSecure(entry.key, AESCryptoKey{up, iv}).ciphertext;
        if (damage.wrappedKeySize)
        {
            std::string bytes(wrapped.GetBegin(), wrapped.GetSize());
            bytes.resize(*damage.wrappedKeySize, '\0');
            wrapped = MutableBuffer(MemRange(bytes.data(), bytes.size()));
        }
        const Tuple value = store.Helper().GetFwdHelper().MakeValue(
            V4::FwdValueParams(encryptedName.GetMemRange(), id, static_cast<std::uint8_t>(type),
                               wrapped.GetMemRange(), MemRange(), false));
        Put(NodeKvHelper::FwdBase::MakeKey(parent, hmac.GetMemRange()), value);
    }

    // One record as it is given.
    void Put(const Tuple& key, const Tuple& value)
    {
        store.OnOwner([&] {
            auto batch = store.Store().CreateWriteBatch();
            batch->Put(key, value);
            store.Store().Commit(batch);
        });
    }

    MutableBuffer NameHmac(const FileId& parent, const std::string& name) const
    {
        const SecureString& up = entries.at(parent).key;
        return crypto.HashText(name, std::string(up.data(), up.size()));
    }

    // The share of an entry with its true key and the given permissions.
    ShareAccess Share(const FileId& id, Permissions permissions) const
    {
        ShareAccess share;
        share.id = id;
        share.access.key = entries.at(id).key;
        share.access.permissions = permissions;
        return share;
    }

    std::string KeyOf(const FileId& id) const { return TextOf(entries.at(id).key); }

    static std::string TextOf(const SecureString& key)
    {
        return std::string(key.data(), key.size());
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace;
    AESCrypto crypto;
    ManagerStore store;
    V4::RawFileSystemManager raw;
    CountingRawManager counting;
    std::map<FileId, Entry> entries;
    std::uint64_t counter = 100;
};

} // namespace MetadataTest
