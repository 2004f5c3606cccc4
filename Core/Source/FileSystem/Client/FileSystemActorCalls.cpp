// The file-system actor's calls into the metadata store, the synchroniser and the hub session
// that its start and stop make.

#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "FileSystem/Client/AwaitingCacheRegistrations.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "MetaStore/Common/MetaStoreCacheControl.h"
#include "MetaStore/Common/MetaStoreObservable.h"
#include "MetaStore/Common/StaleMetadata.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "Metadata/FileSystemManagerBase.h"
#include "Metadata/FileSystemPrefetchSetup.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/StatsKvHelper.h"
#include "Metadata/VersionFileIdGenerator.h"
#include "Service/ServiceBase/Heartbeat.h"

#include <utility>

namespace FileSystemActorCallsLocal {

const char* const ServerSessionName = "ServerSession";

bool FromVersion4()
{
    return CurrentFilespaceContext().GetFilespaceVersion() >= FilespaceVersion::V4;
}

} // namespace FileSystemActorCallsLocal

void FileSystemActor::RegisterForMetaStore()
{
    if (snapshotId != LiveSnapshot)
    {
        return;
    }
    const std::uint32_t id =
        AwaitCall(GetCurrentPriority(), metaStore, &MetaStoreObservable::RegisterObserver,
                  fileSystemManager->GetNotificationFilter(), GetSelf().lock(),
                  MetaStoreObservable::Scope::CachedKeys);
    metaStoreSubscriptions.push_back(id);
}

void FileSystemActor::UnregisterFromMetaStore()
{
    // Each subscription is handed back on its own: one the store refuses must not keep the
    // others registered with an actor that is going away.
    const std::vector<std::uint32_t> ids = std::exchange(metaStoreSubscriptions, {});
    for (const std::uint32_t id : ids)
    {
        ExecuteSafe([&] {
            AwaitCall(GetCurrentPriority(), metaStore, &MetaStoreObservable::DeregisterObserver,
                      id);
        });
    }
}

ActorRef FileSystemActor::StaleMetadataSource() const
{
    // The version-3 key store detects nothing stale; its synchroniser does.
    return FileSystemActorCallsLocal::FromVersion4() ? metaStore : synchronizer;
}

void FileSystemActor::RegisterForStaleMetadata()
{
    const ActorRef source = StaleMetadataSource();
    if (snapshotId != LiveSnapshot || !source)
    {
        return;
    }
    staleMetadataRegistration = AwaitCall(
        GetCurrentPriority(), source, &StaleMetadata::RegisterStaleMetaObserver, GetSelf().lock());
}

void FileSystemActor::UnregisterFromStaleMetadata()
{
    const ActorRef source = StaleMetadataSource();
    if (snapshotId != LiveSnapshot || !source || staleMetadataRegistration == 0)
    {
        return;
    }
    // The id is given up before the call: a refused deregistration is not tried again.
    const auto id = static_cast<std::uint32_t>(std::exchange(staleMetadataRegistration, 0));
    AwaitCall(GetCurrentPriority(), source, &StaleMetadata::DeregisterStaleMetaObserver, id);
}

void FileSystemActor::RegisterForHeartbeat()
{
    if (const ActorRef session = FindActor(FileSystemActorCallsLocal::ServerSessionName))
    {
        AwaitCall(GetCurrentPriority(), session, &Heartbeat::RegisterHeartbeatObserver,
                  GetSelf().lock());
    }
}

void FileSystemActor::UnregisterFromHeartbeat()
{
    if (const ActorRef session = FindActor(FileSystemActorCallsLocal::ServerSessionName))
    {
        AwaitCall(GetCurrentPriority(), session, &Heartbeat::DeregisterHeartbeatObserver,
                  GetSelf().lock());
    }
}

void FileSystemActor::RegisterPrefetchers()
{
    if (snapshotId != LiveSnapshot || !FileSystemActorCallsLocal::FromVersion4())
    {
        return;
    }
    AwaitingCacheRegistrations cache(metaStore);
    RegisterFileSystemPrefetch(cache, nodeKvHelper, prefetcherConfig);
}

std::vector<TupleRange> FileSystemActor::GetMetadataRanges()
{
    return {StatsKvHelper::MakeCountersRange(), StatsKvHelper::MakeIOStatsRange(),
            // The prefix of every node's generator record.
            KvHelperSupport::MakePrefixRange(
                VersionFileIdGenerator::MakeKey(NodeId(0u)).SubTuple(0, 2))};
}

void FileSystemActor::RefreshMetadataRanges(const std::vector<TupleRange>& ranges)
{
    if (snapshotId != LiveSnapshot || !FileSystemActorCallsLocal::FromVersion4())
    {
        return;
    }
    GetLogger().Log(LogLevel::Notice, "Refreshing metadata ranges.");
    for (const TupleRange& range : ranges)
    {
        AwaitCall(GetCurrentPriority(), metaStore, &MetaStoreCacheControl::FetchRange, range);
    }
}

void FileSystemActor::PinMetadataRanges()
{
    if (snapshotId != LiveSnapshot || !FileSystemActorCallsLocal::FromVersion4())
    {
        return;
    }
    const std::vector<TupleRange> ranges = GetMetadataRanges();
    RefreshMetadataRanges(ranges);
    AwaitCall(GetCurrentPriority(), metaStore, &MetaStoreCacheControl::PinRanges, ranges,
              MetaStorePinType::HardPin);
}

void FileSystemActor::RefreshFileIdGeneratorRecord()
{
    const Tuple key = VersionFileIdGenerator::MakeKey(NodeId(params.nodeId));
    AwaitCall(GetCurrentPriority(), metaStore, &MetaStoreCacheControl::FetchRange,
              TupleRange(key, key));
}

void FileSystemActor::SynchronizeMetadata()
{
    if (synchronizer)
    {
        AwaitCall(GetCurrentPriority(), synchronizer, &SynchronizerControl::Synchronize);
    }
}
