#include "KeyStore/V3/SnapshotKeyStore/SnapshotManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Profile/ProfileScope.h"
#include "KeyStore/Common/KeyValue.h"
#include "MetaStore/Common/SnapshotException.h"

namespace V3 {

VersionVector SnapshotManager::GetSnapshotVersion(std::uint32_t id) const
{
    const auto found = FindSnapshotById(id, snapshots);
    if (found == snapshots.end())
    {
        THROW_EXCEPTION(SnapshotDoesNotExistException(id), id);
    }
    return found->version;
}

std::vector<std::uint32_t> SnapshotManager::GetSnapshotChain(std::uint32_t id) const
{
    PROFILE_FUNCTION();
    std::vector<std::uint32_t> chain;
    for (auto record = FindSnapshotById(id, snapshots); record != snapshots.end(); ++record)
    {
        chain.push_back(record->id);
    }
    return chain;
}

std::vector<std::uint32_t> SnapshotManager::GetSnapshotIds() const
{
    std::vector<std::uint32_t> ids;
    ids.reserve(snapshots.size());
    for (const SnapshotInfo& record : snapshots)
    {
        ids.push_back(record.id);
    }
    return ids;
}

} // namespace V3
