/*
 * Resolves an entry's key by climbing its parent links to the nearest ancestor in the access cache
 * and unwrapping keys back down. The key getters all end in GetAccessData; on a cache miss it runs
 * FetchParentKeys, which reads and checks the links without decrypting, then UnwrapKeyChain, which
 * decrypts and fills accessCache. Both work on the cache the other uses, and a change of shares
 * replaces it as a whole.
 */
#include "Metadata/V4/FsCryptoChainCache.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "Crypto/AESCryptoBase.h"
#include "Crypto/CryptoException.h"
#include "Metadata/CryptoKeyCache.h"
#include "Metadata/FsCryptoChainCache.h"

#include <utility>

namespace V4 {

namespace {

constexpr std::size_t LinkIvSize = 12;
constexpr std::size_t WrappedKeySize = 32;

} // namespace

// In the initializers capacity is the parameter, not the member, so accessCache can be built from
// it although the member is declared later and is still unset.
FsCryptoChainCache::FsCryptoChainCache(const std::vector<ShareAccess>& shares,
                                       RawFileSystemManagerBase* rawManager, AESCryptoBase* crypto,
                                       std::uint32_t capacity)
    : crypto(crypto)
    , accessCache(FsCryptoChainCacheHelper::MakeAccessCache(shares, capacity))
    , parentWalk(rawManager)
    , capacity(capacity)
{}

FsCryptoChainCache::~FsCryptoChainCache() = default;

void FsCryptoChainCache::ResetShareAccess(const std::vector<ShareAccess>& shares)
{
    // The pointer is replaced and the old cache is not cleared, so a copy of the pointer taken
    // earlier through GetAccessCache still refers to the old cache and its keys.
    accessCache = FsCryptoChainCacheHelper::MakeAccessCache(shares, capacity);
}

void FsCryptoChainCache::UpdateShares(const std::vector<ShareAccess>& shares)
{
    ResetShareAccess(shares);
}

SecureString FsCryptoChainCache::GetFwdCryptoKey(const LinkId& link)
{
    return GetCryptoKey(link);
}

SecureString FsCryptoChainCache::GetBwdCryptoKey(const LinkId& link, const FsEntryHints&)
{
    return GetCryptoKey(link);
}

SecureString FsCryptoChainCache::GetChildBwdCryptoKey(const LinkId& link, const LinkId&,
                                                      const StoredEntryKeys&)
{
    return GetCryptoKey(link);
}

ShareAccess::Access FsCryptoChainCache::GetAccessData(const LinkId& link)
{
    PROFILE_FUNCTION();
    ShareAccess::Access access;
    if (accessCache->TryGetCryptoKey(link, &access))
    {
        return access;
    }
    ShareAccess::Access ancestor;
    // For C inside B inside a cached share A, the chain is {C, B} and ancestor holds A's access.
    const FwdCryptoKeyChain chain = FetchParentKeys(link, &ancestor);
    return UnwrapKeyChain(ancestor, chain);
}

SecureString FsCryptoChainCache::GetCryptoKey(const FileId& id)
{
    // Only InvalidKeyException changes its type here; the corruption and authorization errors of
    // the lookup keep theirs.
    try
    {
        return GetAccessData(id).key;
    }
    catch (const InvalidKeyException& error)
    {
        const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
        THROW_EXCEPTION(CryptoException(wrapped != nullptr ? wrapped->GetWhat() : error.what()),
                        id);
    }
}

void FsCryptoChainCache::SetRawFileSystemManager(RawFileSystemManagerBase* rawManager)
{
    parentWalk.SetRawFileSystemManager(rawManager);
}

FwdCryptoKeyChain FsCryptoChainCache::FetchParentKeys(const FileId& id,
                                                      ShareAccess::Access* ancestor) const
{
    FwdCryptoKeyChain chain;
    bool found = false;
    // Returning true continues the climb. The checks run on each link before it is kept, so a
    // damaged link ends the lookup before any key is unwrapped.
    parentWalk.IterateParentKeys(id, [&](const FileId& entry, const FileId& parent,
                                         const std::string& iv, const MutableBuffer& wrappedKey) {
        if (wrappedKey.GetSize() == 0)
        {
            GetDefaultLogger().Log(LogLevel::Error, "Missing crypto key for id:", id);
            THROW_EXCEPTION(DataCorruptedException("Missing crypto key !"), id, parent, entry);
        }
        // No writer of these records makes other sizes: unwrapping a short element would read
        // past it, and a longer one would yield a key of the wrong size.
        if (iv.size() < LinkIvSize || wrappedKey.GetSize() != WrappedKeySize)
        {
            GetDefaultLogger().Log(LogLevel::Error, "Malformed crypto key link for id:", id);
            THROW_EXCEPTION(DataCorruptedException("Malformed crypto key link"), id, parent, entry,
                            iv.size(), wrappedKey.GetSize());
        }
        // A 16-byte IV passes the check above and is cut to its first 12 bytes here. The link is
        // added before its parent is looked up: the last link is the one wrapped under the
        // ancestor's key, and without it the way down could not start.
        chain.push_back(
            {entry, iv.substr(0, LinkIvSize), std::string(wrappedKey.GetBegin(), WrappedKeySize)});
        found = accessCache->TryGetCryptoKey(parent, ancestor);
        return !found;
    });
    if (!found)
    {
        // The root is pinned in every access cache, so every climb ends at a known entry.
        THROW_EXCEPTION(InternalErrorException("The key chain climbed past every known entry"), id);
    }
    return chain;
}

ShareAccess::Access FsCryptoChainCache::UnwrapKeyChain(const ShareAccess::Access& ancestor,
                                                       const FwdCryptoKeyChain& chain) const
{
    ShareAccess::Access current = ancestor;
    bool inAuditDir = false;
    // The chain runs upwards, so it is walked in reverse: with {C, B} below A, A's key opens B's,
    // and B's key then opens C's.
    for (auto link = chain.rbegin(); link != chain.rend(); ++link)
    {
        // An ancestor can be known without having a key; the check on the next line stops that
        // case before the cipher is called.
        const AESCryptoKey wrapping{current.key, link->iv};
        ::FsCryptoChainCache::CheckDecryptionKey(wrapping);
        ShareAccess::Access derived;
        derived.key = crypto->DecryptSecure(MemRange(link->wrappedKey), wrapping);
        derived.permissions = ancestor.permissions;
        // Once the audit directory is passed the mark stays set, so the directory and the levels
        // below it get true while levels above it keep the ancestor's value, including an unset
        // one.
        inAuditDir = inAuditDir || link->id.IsAuditDir();
        derived.inAuditDir = inAuditDir ? std::optional<bool>(true) : ancestor.inAuditDir;
        // Intermediate levels are stored too, so a later lookup of a sibling can stop at the
        // shared parent while that is still cached.
        accessCache->PutCryptoKey(link->id, derived, false);
        current = std::move(derived);
    }
    return current;
}

} // namespace V4
