#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/FileId/FileId.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "Metadata/FsCryptoChain.h"
#include "Metadata/FsCryptoChainCacheHelper.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AESCryptoBase;
template <typename T>
class CryptoKeyCache;

namespace V4 {

// One climbed parent link: the entry, the 12-byte IV of the link and the entry's 32-byte key
// wrapped under its parent's key.
struct EncryptedKeyInfo
{
    FileId id;
    std::string iv;
    std::string wrappedKey;
};

// The links from an entry up to the nearest known ancestor, the entry first.
using FwdCryptoKeyChain = std::vector<EncryptedKeyInfo>;

// The key chain of filespace versions 3 and 4, where every entry has one 32-byte key stored
// wrapped under its parent's key. A lookup climbs the parent links (read through the raw manager)
// to the nearest entry whose access data is known (a share of the user, the root, or an entry
// derived before), then unwraps the keys on the way down and keeps each derived level in the
// access cache with the ancestor's permissions. The access cache's entries stay until
// ResetShareAccess replaces the cache, so that keys derived under a revoked share disappear.
//
// Used on the fiber of the file-system actor through its crypto context, one call at a time; no
// locks. A failed lookup caches nothing.
class FsCryptoChainCache : public FsCryptoChain
{
public:
    // Seeds the access cache with the shares (FsCryptoChainCacheHelper::MakeAccessCache, which
    // adds the root when no share is on it); capacity bounds its derived entries. The raw manager
    // may be null until SetRawFileSystemManager; it and the cipher are not owned and must outlive
    // the chain.
    FsCryptoChainCache(const std::vector<ShareAccess>& shares, RawFileSystemManagerBase* rawManager,
                       AESCryptoBase* crypto, std::uint32_t capacity);
    ~FsCryptoChainCache() override;

    // A new access cache from the shares, same capacity; everything derived before is dropped.
    void ResetShareAccess(const std::vector<ShareAccess>& shares);
    // ResetShareAccess.
    void UpdateShares(const std::vector<ShareAccess>& shares) override;

    // GetCryptoKey of the link.
    SecureString GetFwdCryptoKey(const LinkId& link) override;
    // The same key: an entry has one key here, and the hints are not needed.
    SecureString GetBwdCryptoKey(const LinkId& link, const FsEntryHints& hints) override;
    // The same key; the entry's own record is not needed to find it.
    SecureString GetChildBwdCryptoKey(const LinkId& link, const LinkId& parent,
                                      const StoredEntryKeys& stored) override;

    // The entry's access data: from the cache, else derived down from the nearest known
    // ancestor, with that ancestor's permissions and the audit mark set from the audit directory
    // down. Throws InvalidKeyException "Invalid key." when the entry has no parent link and
    // "... Inconsistent PATH_BWD keyspace chain" when an ancestor has none; DataCorruptedException
    // "Missing crypto key !" for a link without wrapped key and "Malformed crypto key link" for one
    // whose IV is shorter than 12 bytes or whose wrapped key is not 32 bytes;
    // AuthorizationException "Cannot find a crypto key that decrypts the currently used object."
    // when the ancestor has no key; CryptoException from the cipher; InvalidStateException when a
    // climb is needed and no raw manager is set.
    ShareAccess::Access GetAccessData(const LinkId& link) override;

    // The key text of GetAccessData; an InvalidKeyException comes out as a CryptoException with
    // the same message.
    SecureString GetCryptoKey(const FileId& id);

    void SetRawFileSystemManager(RawFileSystemManagerBase* rawManager) override;

    // The access cache in use (replaced by ResetShareAccess).
    const std::shared_ptr<CryptoKeyCache<ShareAccess::Access>>& GetAccessCache() const
    {
        return accessCache;
    }

private:
    // The links from id up to the first cached ancestor, whose access goes into ancestor.
    FwdCryptoKeyChain FetchParentKeys(const FileId& id, ShareAccess::Access* ancestor) const;
    // Unwraps the chain from its last element down to its first, caching every level; returns
    // the first's access.
    ShareAccess::Access UnwrapKeyChain(const ShareAccess::Access& ancestor,
                                       const FwdCryptoKeyChain& chain) const;

    AESCryptoBase* const crypto;
    std::shared_ptr<CryptoKeyCache<ShareAccess::Access>> accessCache;
    FsCryptoChainCacheHelper parentWalk;
    const std::uint32_t capacity;
};

} // namespace V4
