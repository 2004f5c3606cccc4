/*
 * Routes the operations, Close excepted, through the private Fail, so the stored exception pointer
 * is the only state and is read in one place. The constructor checks it once and the member is
 * const, which is why no method tests it again. No method looks at its arguments, so good and bad
 * ones end alike and the order of calls does not matter. A pure virtual method added to the
 * interfaces needs a body here too, or the class can no longer be instantiated.
 */
#include "MetaStore/MetaStore/BadStateMetaStore.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

BadStateMetaStore::BadStateMetaStore(const std::exception_ptr& failure)
    : failure(failure)
{
    // std::rethrow_exception has undefined behaviour for a null pointer, so an empty one must be
    // refused before Fail can ever run.
    if (!failure)
    {
        THROW_EXCEPTION(InvalidArgumentException("No start-up failure given."));
    }
}

void BadStateMetaStore::Fail() const
{
    // Rethrowing does not use up the pointer, so this works for any number of calls, and handlers
    // that catch by the original type still match.
    std::rethrow_exception(failure);
}

std::shared_ptr<TupleWriteBatch> BadStateMetaStore::CreateWriteBatch() const
{
    // No return statement follows because Fail is marked noreturn; if Fail could return, this and
    // the other non-void methods would run off their end, which is undefined behaviour.
    Fail();
}

void BadStateMetaStore::Commit(std::shared_ptr<TupleWriteBatch> /*batch*/)
{
    Fail();
}

// Throws at the call itself, so a caller never holds an iterator that would fail only on its first
// step.
std::unique_ptr<TupleIterator> BadStateMetaStore::GetIterator(const KeyRangeQuery& /*query*/) const
{
    Fail();
}

// Throws although nothing is pending, so a shutdown sequence that flushes before it closes has to
// expect the start-up failure here.
void BadStateMetaStore::Flush()
{
    Fail();
}

void BadStateMetaStore::Open()
{
    Fail();
}

// Open throws, so nothing was opened through this object and there is nothing to release.
void BadStateMetaStore::Close()
{}

std::shared_ptr<KeyStore> BadStateMetaStore::GetKeyStore() const
{
    Fail();
}

void BadStateMetaStore::SetUp(MetaStoreSetupParams& /*params*/)
{
    Fail();
}

// The procedure is not looked up, so an unknown one also ends in the start-up failure and not in
// an error about its name.
MetaStoreProcResult BadStateMetaStore::InvokeProc(const ProcParams& /*params*/)
{
    Fail();
}

FetchResult BadStateMetaStore::FetchData(const FetchQuery& /*query*/)
{
    Fail();
}

// The data pointer is never dereferenced, so null gives the same failure as real data.
ApplyDataResult BadStateMetaStore::ApplyData(StageKeyRangeData* /*data*/,
                                             const StageStoreTime& /*time*/)
{
    Fail();
}

StageProcResult BadStateMetaStore::InvokeStageProc(const ProcParams& /*params*/)
{
    Fail();
}

RemoteMetaStoreProcResult BadStateMetaStore::InvokeRemoteProc(const ProcParams& /*params*/)
{
    Fail();
}

// No id is handed out, so a caller has nothing to deregister later.
std::uint32_t BadStateMetaStore::RegisterResolutionStrategy(
    const std::function<bool(const ConstTuple&)>& /*filter*/,
    std::shared_ptr<ActorRefBase> /*strategy*/)
{
    Fail();
}

// Throws for every id. A caller that deregisters in a destructor must catch this, since an
// exception leaving a destructor ends the program by default.
void BadStateMetaStore::DeregisterResolutionStrategy(std::uint32_t /*id*/)
{
    Fail();
}

void BadStateMetaStore::SetConflictResolutionProvider(ConflictResolutionProvider* /*provider*/)
{
    Fail();
}

void BadStateMetaStore::RegisterIndex(const MetaStoreIndexBuilder& /*index*/)
{
    Fail();
}

void BadStateMetaStore::RegisterGCFilter(const MetaStoreGCFilter& /*filter*/)
{
    Fail();
}

void BadStateMetaStore::RegisterView(const TupleRange& /*range*/,
                                     MetaStoreKvGeneratorFactory /*factory*/)
{
    Fail();
}

void BadStateMetaStore::RegisterRequestBuilder(RequestBuilder /*builder*/)
{
    Fail();
}

// The parameter owns the prefetcher by the time the body runs, so it is destroyed as the exception
// leaves and the caller cannot register it elsewhere afterwards.
void BadStateMetaStore::RegisterCachePrefetcher(std::unique_ptr<CachePrefetcher> /*prefetcher*/)
{
    Fail();
}

void BadStateMetaStore::SetOfflineMode(bool /*offline*/)
{
    Fail();
}

void BadStateMetaStore::SetEvictorEnabled(bool /*enabled*/)
{
    Fail();
}

void BadStateMetaStore::DropCache()
{
    Fail();
}

void BadStateMetaStore::PinRanges(const std::vector<TupleRange>& /*ranges*/,
                                  MetaStorePinType /*type*/)
{
    Fail();
}

void BadStateMetaStore::UnpinRanges(const std::vector<TupleRange>& /*ranges*/)
{
    Fail();
}

// Throws where a count of 0 would read as a working store with nothing pinned.
std::uint64_t BadStateMetaStore::GetPinnedRangesCount() const
{
    Fail();
}

void BadStateMetaStore::FetchRange(const TupleRange& /*range*/)
{
    Fail();
}

// This and the two time readers below do not fall back to the zero version, which a caller could
// take for a real store without changes.
Version BadStateMetaStore::GetModTime() const
{
    Fail();
}

Version BadStateMetaStore::GetSynchronizerTime() const
{
    Fail();
}

Version BadStateMetaStore::GetHubTimeLocal() const
{
    Fail();
}

void BadStateMetaStore::Synchronize()
{
    Fail();
}

// Unlike Close this throws, even though no synchronization was started here.
void BadStateMetaStore::StopSynchronization()
{
    Fail();
}

SynchronizerControl::SyncStatus BadStateMetaStore::GetSyncStatus() const
{
    Fail();
}

void BadStateMetaStore::SetSyncStore(AwaitableSyncStoreAdapter* /*link*/)
{
    Fail();
}

void BadStateMetaStore::Backup(const boost::filesystem::path& /*destination*/)
{
    Fail();
}

MetaStorePerf BadStateMetaStore::GetPerf()
{
    Fail();
}

KeyStoreStats BadStateMetaStore::GetKeyStoreStats() const
{
    Fail();
}

MetaStoreInfo BadStateMetaStore::GetInfo()
{
    Fail();
}

IntegrityCheckData BadStateMetaStore::GetIntegrityCheckData() const
{
    Fail();
}

void BadStateMetaStore::FlushAccessTimes()
{
    Fail();
}

void BadStateMetaStore::DropKeys(const KeyRangeQuery& /*query*/)
{
    Fail();
}

void BadStateMetaStore::RegisterProcedure(const std::string& /*name*/,
                                          const MetaStoreProcDefinition& /*definition*/)
{
    Fail();
}

// The definition is only bound by reference and not moved from, so the caller's object is intact
// after the throw.
void BadStateMetaStore::RegisterProcedure(const std::string& /*name*/,
                                          MetaStoreProcDefinition&& /*definition*/)
{
    Fail();
}

void BadStateMetaStore::SetNotifier(MetaStoreNotifierBase* /*notifier*/)
{
    Fail();
}

SnapshotList BadStateMetaStore::CreateSnapshot(const std::string& /*name*/)
{
    Fail();
}

SnapshotList BadStateMetaStore::CreateScheduledSnapshot(const std::string& /*name*/,
                                                        const boost::uuids::uuid& /*scheduleId*/)
{
    Fail();
}

SnapshotList BadStateMetaStore::DeleteSnapshot(std::uint32_t /*id*/)
{
    Fail();
}

SnapshotList BadStateMetaStore::ListSnapshots()
{
    Fail();
}

SnapshotStats BadStateMetaStore::GetSnapshotStats() const
{
    Fail();
}

void BadStateMetaStore::CleanupSnapshots()
{
    Fail();
}

std::unique_ptr<TupleIterator>
BadStateMetaStore::GetPhysicalSnapshotIterator(const KeyRangeQuery& /*query*/) const
{
    Fail();
}

SnapshotObservable::SnapshotEntries
BadStateMetaStore::RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler> /*handler*/)
{
    Fail();
}

void BadStateMetaStore::DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler> /*handler*/)
{
    Fail();
}

// The exception travels back into whoever delivers the notification; the same holds for
// OnStaleMetadata and OnSettingsChanged.
void BadStateMetaStore::OnSnapshotChanged(SnapshotObservable::SnapshotEntry /*entry*/)
{
    Fail();
}

void BadStateMetaStore::SetEvictAll(bool /*evictAll*/)
{
    Fail();
}

void BadStateMetaStore::EvictMetadata()
{
    Fail();
}

std::uint32_t BadStateMetaStore::RegisterEvictionObserver(
    const std::function<bool(const TupleRange&)>& /*filter*/,
    std::shared_ptr<ActorRefBase> /*observer*/)
{
    Fail();
}

void BadStateMetaStore::DeregisterEvictionObserver(std::uint32_t /*id*/)
{
    Fail();
}

// Neither true nor false is returned, so a loop that repeats on the result ends with the
// exception.
bool BadStateMetaStore::PerformGC(std::uint64_t /*value*/)
{
    Fail();
}

MetaStoreGCPerf BadStateMetaStore::GetGCPerf() const
{
    Fail();
}

void BadStateMetaStore::SetExternalMetaListener(MetaStoreStaleNotifications* /*listener*/)
{
    Fail();
}

void BadStateMetaStore::OnStaleMetadata()
{
    Fail();
}

void BadStateMetaStore::OnSettingsChanged(const Config::SettingList& /*settings*/)
{
    Fail();
}

void BadStateMetaStore::SetFirstLoadValue(float /*value*/)
{
    Fail();
}

void BadStateMetaStore::SetSecondLoadValue(float /*value*/)
{
    Fail();
}

void BadStateMetaStore::ResetLoadValues()
{
    Fail();
}
