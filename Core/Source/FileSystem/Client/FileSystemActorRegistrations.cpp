#include "Actors/ActorStoppedException.h"
#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/Profile/ProfileScope.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "MetaStore/Common/ConflictResolvable.h"
#include "MetaStore/Common/MetaStoreEvictionControl.h"
#include "MetaStore/Common/MetaStoreProcControl.h"
#include "Metadata/FileSystemConflictsBase.h"
#include "Metadata/FileSystemStoredProcs.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/KvHelpers/RangeKvHelperBase.h"

#include <utility>

std::function<bool(const TupleRange&)>
FileSystemActor::MakeEvictionFilter(std::shared_ptr<const NodeKvHelper> helper)
{
    return [helper = std::move(helper)](const TupleRange& range) {
        return helper->GetRangeHelper().RangeMatches(range) ||
               NodeKvHelper::FwdBase::IsFwdKey(range.begin);
    };
}

void FileSystemActor::RegisterStoredProcedures() const
{
    // Below version 4 the store serves no procedures: the managers read the path records.
    if (snapshotId != LiveSnapshot ||
        CurrentFilespaceContext().GetFilespaceVersion() < FilespaceVersion::V4)
    {
        return;
    }
    using Register =
        void (MetaStoreProcControl::*)(const std::string&, const MetaStoreProcDefinition&);
    // Each procedure holds its own share of the helpers: a registered procedure never reaches
    // into an actor that has gone.
    for (const FileSystemStoredProcs::NamedProcedure& procedure :
         FileSystemStoredProcs::MakeProcedures(nodeKvHelper, NodeId(params.nodeId), true))
    {
        CallActor(GetCurrentPriority(), metaStore,
                  static_cast<Register>(&MetaStoreProcControl::RegisterProcedure), procedure.name,
                  procedure.definition);
    }
}

void FileSystemActor::RegisterForMetaStoreEviction()
{
    // The version-3 store keeps every record: nothing is evicted.
    if (CurrentFilespaceContext().GetFilespaceVersion() < FilespaceVersion::V4)
    {
        return;
    }
    evictionRegistration = CallActor(GetCurrentPriority(), metaStore,
                                     &MetaStoreEvictionControl::RegisterEvictionObserver,
                                     MakeEvictionFilter(nodeKvHelper), ActorRef(GetSelf().lock()));
}

void FileSystemActor::UnregisterFromMetaStoreEviction()
{
    if (evictionRegistration == 0)
    {
        return;
    }
    const std::uint32_t id = std::exchange(evictionRegistration, 0);
    CallActor(GetCurrentPriority(), metaStore,
              &MetaStoreEvictionControl::DeregisterEvictionObserver, id);
}

std::function<bool(const ConstTuple&)> FileSystemActor::GetConflictFilter() const
{
    return conflicts->GetConflictFilter();
}

void FileSystemActor::RegisterForConflictResolution()
{
    if (snapshotId != LiveSnapshot)
    {
        return;
    }
    conflictRegistration =
        CallActor(GetCurrentPriority(), metaStore, &ConflictResolvable::RegisterResolutionStrategy,
                  GetConflictFilter(), ActorRef(GetSelf().lock()));
}

void FileSystemActor::UnregisterFromConflictResolution()
{
    if (snapshotId != LiveSnapshot)
    {
        return;
    }
    // The store numbers its strategies from 0, so 0 is a real id here and is not skipped; the
    // stop runs only after a start that registered.
    CallActor(GetCurrentPriority(), metaStore, &ConflictResolvable::DeregisterResolutionStrategy,
              conflictRegistration);
}

std::vector<TransactionUpdates>
FileSystemActor::ResolveConflict(const TransactionConflictsProvider& conflictsProvider)
{
    PROFILE_FUNCTION();
    return conflicts->ResolveConflict(conflictsProvider);
}
