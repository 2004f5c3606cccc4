/*
 * Decides for each incoming update whether it may replace local data, and strips the rest from the
 * batch in place. Deletes are checked against the dirty data, other updates by the conflict
 * detector.
 */
#include "MetaStore/MetaStoreSynchronizer/ApplyRangeRequest.h"

#include "MetaStore/Common/MetaStoreDirtyData.h"
#include "MetaStore/Common/MetaStoreUpdates.h"
#include "MetaStore/MetaStoreSynchronizer/ClientConflictDetector.h"

using Comparison = MetaStoreSynchronizer::UpdateKeyComparison;

bool ApplyRangeRequest::FilterRangeUpdates(MetaStoreUpdates* updates) const
{
    bool conflicts = false;
    updates->RemoveIf([this, &conflicts](const MetaStoreUpdate& update) {
        Comparison code = Comparison::ApplyIncoming;
        if (update.kind == MetaStoreUpdate::UpdateKind::Delete)
        {
            // A delete without a previous value has nothing to compare and stays in the batch.
            if (update.previous && dirtyData.IsDirty(*update.previous))
            {
                code = Comparison::KeepLocal;
            }
        }
        else
        {
            code = detector.DetectConflict(update, nullptr);
        }
        // A delete dropped as KeepLocal does not count as a conflict.
        conflicts = conflicts || code == Comparison::ConflictDetected;
        return code != Comparison::ApplyIncoming;
    });
    return conflicts;
}
