#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"
#include "Crypto/AESCryptoBase.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "Metadata/FsCryptoChain.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

template <typename T>
class CryptoKeyCache;
class RawFileSystemManager;

// The key chain of filespace versions above 4. Each entry's backward record holds its forward key
// encrypted under the parent's forward key, a directory's backward key encrypted under its own
// forward key, and the parent's backward key encrypted under the entry's backward key (all under
// the entry's name IV, without tag). So forward keys are decrypted down a path from a known
// forward key, and backward keys up a path from a known backward key.
//
// A lookup climbs from the entry through the backward records to the nearest ancestor whose
// forward key it holds (a share of the user, or an entry learnt before), then decrypts its way
// back down and keeps every level in a bounded cache keyed by entry id; the shares are pinned
// there. Entries learnt only upward (their backward key) never stand in for a forward key: a
// forward lookup walks on past them, so the answers do not depend on the order of lookups.
// Effective permissions are the union (bitwise OR) of the principal lists of the shares on the
// path, the nearest share's grant of a principal replacing an earlier one.
//
// Used on the fiber of the file-system actor that owns it, one call at a time; no locks. A
// failure in the middle of a walk leaves the levels already learnt in the cache.
class FsCryptoChainCache : public FsCryptoChain
{
public:
    using PrincipalList = std::vector<ShareAccess::PrincipalPermissions>;

    // What the chain knows of one entry.
    struct CacheEntry
    {
        // Absent for entries reached only upward.
        std::optional<SecureString> fwdKey;
        // Empty when unknown.
        SecureString bwdKey;
        // The principal list that applies; entries derived from one anchor share one list, which
        // never changes once handed out.
        std::shared_ptr<const PrincipalList> principalPermissions;
        // Made from a share's access data and not yet resolved through the parent chain.
        bool fromShare = false;
        Permissions permissions;
        // The entry is the audit directory or lies below it.
        bool inAuditDir = false;
    };

    // Copies the shares and fills the cache from them. The raw manager is kept only when it is a
    // RawFileSystemManager (otherwise none); the crypto facade is not owned and must outlive the
    // chain. The cache keeps the larger of capacity and four times the number of shares of
    // unpinned entries, besides the pinned shares.
    FsCryptoChainCache(const std::vector<ShareAccess>& shares, RawFileSystemManagerBase* rawManager,
                       AESCryptoBase* crypto, std::uint32_t capacity);
    ~FsCryptoChainCache() override;

    void UpdateShares(const std::vector<ShareAccess>& shares) override;
    SecureString GetFwdCryptoKey(const LinkId& link) override;
    SecureString GetBwdCryptoKey(const LinkId& link, const FsEntryHints& hints) override;
    // An entry the cache holds in any form (a share, keys learnt upward), a record whose keys are
    // missing or short, and a parent whose forward key the chain cannot give all take
    // GetBwdCryptoKey's ways; otherwise the entry's keys are decrypted from the parent's as one
    // step of a walk would decrypt them, and cached with the parent's grants.
    SecureString GetChildBwdCryptoKey(const LinkId& link, const LinkId& parent,
                                      const StoredEntryKeys& stored) override;
    ShareAccess::Access GetAccessData(const LinkId& link) override;
    // An entry cached with its forward key and resolved answers from the cache in place; any
    // other takes GetAccessData's way.
    Permissions GetPermissions(const LinkId& link) override;
    void SetRawFileSystemManager(RawFileSystemManagerBase* rawManager) override;

    // Called for each backward record up from an entry: (entry id, parent id, type, name IV,
    // encrypted forward key, encrypted backward key of a directory); returns whether to go on.
    using EncryptedEntryVisitor = std::function<bool(
        const FileId& entry, const FileId& parent, FsEntry::Type type, const std::string& nameIv,
        const MutableBuffer& encryptedFwdKey, const std::optional<MutableBuffer>& encryptedBwdKey)>;
    // The same for the backward chain: (entry id, parent id, name IV, encrypted forward key,
    // encrypted parent backward key); the walk always goes on to the root.
    using EncryptedEntryVisitorBwd = std::function<void(
        const FileId& entry, const FileId& parent, const std::string& nameIv,
        const MutableBuffer& encryptedFwdKey, const MutableBuffer& encryptedParentBwdKey)>;

    // Throws DataCorruptedException "Missing crypto key !" (with start, parent and entry) when a
    // directory's record lacks its encrypted backward key or any record its encrypted forward key,
    // and logs "Missing backward crypto key for id:" or "Missing crypto key for id:" with start.
    static void ValidateFwdChain(const FileId& start, const FileId& entry, const FileId& parent,
                                 FsEntry::Type type,
                                 const std::optional<MutableBuffer>& encryptedBwdKey,
                                 const BasicMutableBuffer& encryptedFwdKey);

    // Throws AuthorizationException "Cannot find a crypto key that decrypts the currently used
    // object." for an empty key.
    static void CheckDecryptionKey(const AESCryptoKey& key);
    static void CheckDecryptionKey(const SecureString& key);

private:
    // The stored bytes of one encrypted key, held in place: a walk keeps two a level, and a
    // heap block each was a cost of every cold lookup.
    using StoredKey = std::array<char, 32>;

    // One step of the forward chain: what decrypts the entry's keys from its parent's.
    struct EncryptedFwdBwdKeyInfo
    {
        FileId id;
        std::string iv;
        FsEntry::Type type{};
        StoredKey encryptedFwdKey;
        std::optional<StoredKey> encryptedBwdKey;
    };

    // One step of the backward chain: what decrypts the parent's backward key from the entry's.
    struct EncryptedKeyInfo
    {
        FileId parentId;
        std::string iv;
        StoredKey encryptedParentBwdKey;
    };

    // The principal list being merged down a path and its union.
    struct PermissionsAccumulator
    {
        std::shared_ptr<const PrincipalList> principals;
        Permissions permissions;
    };

    struct FwdChain
    {
        bool found = false;
        std::vector<EncryptedFwdBwdKeyInfo> infos;
        CacheEntry anchor;
        FileId anchorId;
    };

    void ResetCache();

    // The cached entry when its forward key is known and resolved; else the climb to the nearest
    // usable ancestor and the decryption back down. Throws AuthorizationException "Cannot find a
    // crypto key that decrypts the currently used object." when nothing opens the entry, and
    // passes on the walk's and the facade's errors.
    CacheEntry GetAndCacheFwdEntryChain(const FileId& id) const;
    // The same, false instead of a CryptoException or AuthorizationException.
    bool TryGetAndCacheFwdEntryChain(const FileId& id, CacheEntry* out) const;
    FwdChain FetchParentKeysFwd(const FileId& id) const;
    CacheEntry DecryptFwdChain(const CacheEntry& anchor,
                               const std::vector<EncryptedFwdBwdKeyInfo>& infos) const;
    SecureString DecryptBwdKey(const EncryptedFwdBwdKeyInfo& info,
                               const SecureString& fwdKey) const;

    // The encrypted parent backward keys from start up to the root, restarted at the highest
    // share above start (whose entry then replaces startEntry).
    std::vector<EncryptedKeyInfo> FetchParentKeysBwd(const FileId& start,
                                                     CacheEntry* startEntry) const;
    // Decrypts the backward keys up the list, caching every ancestor not cached yet; the key of
    // id when it comes up, else empty.
    SecureString DecryptBwdChain(const FileId& id, const CacheEntry& startEntry,
                                 const std::vector<EncryptedKeyInfo>& infos) const;
    SecureString GetBwdKeyFromDescendant(const FileId& id, const FileId& start,
                                         const CacheEntry& startEntry) const;
    bool GetBwdKeyFromHint(const FileId& id, const FsEntryHints& hints, SecureString* key) const;
    bool GetBwdKeyFromChildShare(const FileId& id, SecureString* key) const;
    bool TryGetBwdKeyFromFwdChain(const FileId& id, SecureString* key) const;
    bool FindChildShare(const FileId& id, CacheEntry* shareEntry, FileId* shareId) const;

    void IterateParentKeys(const FileId& start, const EncryptedEntryVisitor& visitor) const;
    void IterateParentKeysBwd(const FileId& start, const EncryptedEntryVisitorBwd& visitor) const;

    SecureString DecryptKey(const StoredKey& encrypted, const SecureString& key,
                            const std::string& iv) const;
    RawFileSystemManager& GetRawManager() const;
    bool IsShare(const FileId& id) const;

    std::vector<ShareAccess> shares;
    RawFileSystemManager* rawManager = nullptr;
    AESCryptoBase* crypto;
    std::shared_ptr<CryptoKeyCache<CacheEntry>> cache;
    std::uint32_t capacity;
    // The ids of the shares, for the backward walk's test at every level.
    std::unordered_set<FileId> shareIds;
};
