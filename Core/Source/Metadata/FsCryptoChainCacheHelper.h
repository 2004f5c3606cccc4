#pragma once

#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"
#include "FileSystem/Auth/ShareAccess.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

template <typename T>
class CryptoKeyCache;
class RawFileSystemManagerBase;

// What the version-4 key chain needs beside its cache: the climb through the backward records
// (which hold only the forward keys there) and the cache of access data made from the shares.
class FsCryptoChainCacheHelper
{
public:
    // Called for each backward record up from an entry: (entry id, parent id, name IV, encrypted
    // forward key); returns whether to go on.
    using EncryptedEntryVisitor =
        std::function<bool(const FileId& entry, const FileId& parent, const std::string& nameIv,
                           const MutableBuffer& encryptedFwdKey)>;

    // The raw manager is not owned and must outlive the helper.
    explicit FsCryptoChainCacheHelper(RawFileSystemManagerBase* rawManager);

    void SetRawFileSystemManager(RawFileSystemManagerBase* rawManager);

    // Visits the backward records from start up to (not including) the filespace root until the
    // visitor says stop. Throws InvalidKeyException "Invalid key." when start has no backward
    // record, and "Invalid key Inconsistent PATH_BWD keyspace chain" when a record further up is
    // missing or the records form a cycle; InvalidStateException when no raw manager is set.
    void IterateParentKeys(const FileId& start, const EncryptedEntryVisitor& visitor) const;

    // The access cache of the shares: pinned, with capacity exactly as given. The filespace root
    // is added with read permission and no key when no share is the root; the root's audit flag
    // is set to false and the audit directory's to true.
    static std::shared_ptr<CryptoKeyCache<ShareAccess::Access>>
    MakeAccessCache(const std::vector<ShareAccess>& shares, std::uint32_t capacity);

private:
    RawFileSystemManagerBase* rawManager;
};
