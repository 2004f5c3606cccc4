/*
 * Serves a key chain in two separate ways: it walks backward records upward through the raw
 * manager it points to, and it turns a list of shares into a starting access cache. The walk
 * depends on the manager set last, while building the cache uses no object state.
 */
#include "Metadata/FsCryptoChainCacheHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Metadata/BwdChainClimb.h"
#include "Metadata/CryptoKeyCache.h"
#include "Metadata/RawFileSystemManagerBase.h"

#include <boost/uuid/nil_generator.hpp>

#include <algorithm>

FsCryptoChainCacheHelper::FsCryptoChainCacheHelper(RawFileSystemManagerBase* rawManager)
    : rawManager(rawManager)
{}

void FsCryptoChainCacheHelper::SetRawFileSystemManager(RawFileSystemManagerBase* manager)
{
    rawManager = manager;
}

void FsCryptoChainCacheHelper::IterateParentKeys(const FileId& start,
                                                 const EncryptedEntryVisitor& visitor) const
{
    // Checked on each walk because the constructor and the setter both accept null.
    if (rawManager == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException(
            "The key chain has no raw file-system manager to walk the backward records with"));
    }
    // One pair of buffers serves the whole climb: the read callback fills them and the visitor
    // gets them by reference, so a visitor must copy what it keeps.
    std::string nameIv;
    MutableBuffer encryptedFwdKey;
    BwdChainClimb::Climb(
        start,
        [&](const FileId& current, FileId* parent) {
            return rawManager->ReadBwdRecord(current, parent, &nameIv, nullptr, &encryptedFwdKey);
        },
        [&](const FileId& current, const FileId& parent) {
            return visitor(current, parent, nameIv, encryptedFwdKey);
        });
}

std::shared_ptr<CryptoKeyCache<ShareAccess::Access>>
FsCryptoChainCacheHelper::MakeAccessCache(const std::vector<ShareAccess>& shares,
                                          std::uint32_t capacity)
{
    // The root entry and audit flags go into this copy; the caller's list stays unchanged.
    std::vector<ShareAccess> used = shares;
    // Also true for an empty list, which therefore yields a cache built from the root alone.
    if (std::none_of(used.begin(), used.end(),
                     [](const ShareAccess& share) { return share.id.IsRoot(); }))
    {
        // Without a share of the root, the root is still listed, readable and without key.
        const Permissions read{Permissions::Read};
        ShareAccess root;
        root.id = FileId::Root();
        root.principals.push_back({boost::uuids::nil_uuid(), read});
        root.access.permissions = read;
        used.push_back(std::move(root));
    }
    // Runs after the root is added, so that entry passes through it too. Shares that are neither
    // root nor audit directory keep the flag they came with.
    for (ShareAccess& share : used)
    {
        if (share.id.IsRoot())
        {
            share.access.inAuditDir = false;
        }
        else if (share.id.IsAuditDir())
        {
            share.access.inAuditDir = true;
        }
    }
    return std::make_shared<CryptoKeyCache<ShareAccess::Access>>(used, capacity);
}
