#include "Support/FileSystem/RecordingBlockStores.h"

#include <utility>

namespace RecordingBlockStoresLocal {

// The barrier of both stores: re-sent to the actor itself at priority 0 and awaited there.
void AwaitAtDefaultPriority(Actor& actor)
{
    if (actor.GetCurrentPriority() != 0)
    {
        actor.AwaitCall(0, actor.GetSelf().lock(),
                        &BlockStore::BlockStoreInvalidate::AwaitInvalidations);
    }
}

} // namespace RecordingBlockStoresLocal

RecordingDataCache::RecordingDataCache(std::shared_ptr<CallLog> log, std::string name)
    : log(std::move(log))
    , name(std::move(name))
{}

void RecordingDataCache::Record(const std::string& operation)
{
    log->Record(name + "." + operation, GetCurrentPriority());
}

void RecordingDataCache::FlushCache()
{
    Record("FlushCache");
}

void RecordingDataCache::UnpinAll()
{
    Record("UnpinAll");
}

void RecordingDataCache::EnableBackendWrites()
{
    Record("EnableBackendWrites");
}

void RecordingDataCache::DisableBackendWrites()
{
    Record("DisableBackendWrites");
}

void RecordingDataCache::Invalidate(const FileId&, BlockInterval, bool)
{
    Record("Invalidate");
}

void RecordingDataCache::InjectDependencyActors(ActorRefWeak)
{
    Record("InjectDependencyActors");
}

void RecordingDataCache::AwaitInvalidations()
{
    Record("AwaitInvalidations");
    RecordingBlockStoresLocal::AwaitAtDefaultPriority(*this);
}

void RecordingDataCache::AwaitFileInvalidations(const VecINodeIds&)
{
    Record("AwaitFileInvalidations");
}

RecordingLogStore::RecordingLogStore(std::shared_ptr<CallLog> log, std::string name)
    : log(std::move(log))
    , name(std::move(name))
{}

void RecordingLogStore::Record(const std::string& operation)
{
    log->Record(name + "." + operation, GetCurrentPriority());
}

void RecordingLogStore::Invalidate(const FileId&, BlockInterval, bool)
{
    Record("Invalidate");
}

void RecordingLogStore::InjectDependencyActors(ActorRefWeak)
{
    Record("InjectDependencyActors");
}

void RecordingLogStore::AwaitInvalidations()
{
    Record("AwaitInvalidations");
    RecordingBlockStoresLocal::AwaitAtDefaultPriority(*this);
}

void RecordingLogStore::AwaitFileInvalidations(const VecINodeIds&)
{
    Record("AwaitFileInvalidations");
}

BlockStore::LogStorePerformance RecordingLogStore::GetPerformance()
{
    Record("GetPerformance");
    return {};
}

void RecordingLogStore::FlushIOStats()
{
    Record("FlushIOStats");
}
