/*
 * Forwards each store operation directly to the wrapped store on the calling thread, except Flush,
 * which suspends the calling actor while a worker does the sync. Flush first tries to avoid work:
 * it returns when nothing is unsynced, or waits for a flush already under way and asks the store
 * again. Only then does FlushOnWorker send a flush of its own. The two methods share flushUnderWay
 * and flushWaiters, and flushLock guards both, so a waiter is either woken by the flush it saw or
 * never queued.
 */
#include "KeyStore/Wrappers/AsyncFlushKeyStoreWrapper.h"

#include "Actors/ActorHost.h"
#include "Actors/CallAsync.h"
#include "Actors/WaiterWakeup.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"

#include <boost/filesystem/path.hpp>

#include <utility>

AsyncFlushKeyStoreWrapper::AsyncFlushKeyStoreWrapper(std::shared_ptr<PersistentKeyStore> store)
    : Logger("AsyncFlushKeyStore")
    , store(std::move(store))
{
    // Tests the member, because the parameter of the same name has already been moved from.
    if (!this->store)
    {
        THROW_EXCEPTION(InvalidArgumentException("No key store given."));
    }
}

MemRange AsyncFlushKeyStoreWrapper::Get(const MemRange& key, MutableBufferBase* out,
                                        const SnapshotHandle* snapshot) const
{
    return store->Get(key, out, snapshot);
}

bool AsyncFlushKeyStoreWrapper::Exists(const MemRange& key, const SnapshotHandle* snapshot) const
{
    return store->Exists(key, snapshot);
}

// The store's own lookup: the default would ask Exists and then Get, two reads of the store for
// every current value a metadata commit reads.
std::optional<MemRange> AsyncFlushKeyStoreWrapper::TryGet(const MemRange& key,
                                                          MutableBufferBase* out,
                                                          const SnapshotHandle* snapshot) const
{
    return store->TryGet(key, out, snapshot);
}

void AsyncFlushKeyStoreWrapper::Put(const MemRange& key, const MemRange& value)
{
    store->Put(key, value);
}

void AsyncFlushKeyStoreWrapper::Delete(const MemRange& key)
{
    store->Delete(key);
}

// The batch is the wrapped store's own type, so CommitWrites can hand it back without unwrapping
// anything.
std::shared_ptr<WriteBatch> AsyncFlushKeyStoreWrapper::CreateWriteBatch()
{
    return store->CreateWriteBatch();
}

void AsyncFlushKeyStoreWrapper::CommitWrites(const std::shared_ptr<WriteBatch>& batch)
{
    store->CommitWrites(batch);
}

std::unique_ptr<KeyStoreIterator>
AsyncFlushKeyStoreWrapper::GetIterator(const KeyRange& range, const SnapshotHandle* snapshot)
{
    return store->GetIterator(range, snapshot);
}

std::unique_ptr<KeyStoreReverseIterator>
AsyncFlushKeyStoreWrapper::GetReverseIterator(const KeyRange& range, const SnapshotHandle* snapshot)
{
    return store->GetReverseIterator(range, snapshot);
}

// The rvalue overloads are forwarded separately so that the wrapped store's matching overload is
// chosen and receives the range as an rvalue instead of a const reference.
std::unique_ptr<KeyStoreIterator>
AsyncFlushKeyStoreWrapper::GetIterator(KeyRange&& range, const SnapshotHandle* snapshot)
{
    return store->GetIterator(std::move(range), snapshot);
}

std::unique_ptr<KeyStoreReverseIterator>
AsyncFlushKeyStoreWrapper::GetReverseIterator(KeyRange&& range, const SnapshotHandle* snapshot)
{
    return store->GetReverseIterator(std::move(range), snapshot);
}

bool AsyncFlushKeyStoreWrapper::VisitFirst(const MemRange& begin, const MemRange& end,
                                           const RecordVisitor& visit,
                                           const SnapshotHandle* snapshot)
{
    return store->VisitFirst(begin, end, visit, snapshot);
}

bool AsyncFlushKeyStoreWrapper::VisitUntilChosen(const MemRange& begin, const MemRange& end,
                                                 const RecordChooser& choose,
                                                 const SnapshotHandle* snapshot)
{
    return store->VisitUntilChosen(begin, end, choose, snapshot);
}

std::optional<std::uint64_t> AsyncFlushKeyStoreWrapper::GetWriteSequence(const MemRange& key) const
{
    return store->GetWriteSequence(key);
}

// The handle comes from the wrapped store and is passed back to it unchanged by the reads and by
// ReleaseSnapshot; the wrapper keeps no record of it.
std::unique_ptr<SnapshotHandle> AsyncFlushKeyStoreWrapper::CreateSnapshot()
{
    return store->CreateSnapshot();
}

KeyStoreCounters AsyncFlushKeyStoreWrapper::GetStats() const
{
    return store->GetStats();
}

void AsyncFlushKeyStoreWrapper::ReleaseSnapshot(std::unique_ptr<SnapshotHandle> snapshot)
{
    store->ReleaseSnapshot(std::move(snapshot));
}

void AsyncFlushKeyStoreWrapper::Flush()
{
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Scheduling flush");
    }
    // Looked up before the check for unsynced writes, so a call from outside a resumable actor
    // fails even when there is nothing to flush.
    ResumableActor* actor = CurrentActor();
    ActorHost* host = actor->GetHost();
    ActorSystem* system = host != nullptr ? host->GetActorSystem() : nullptr;
    if (system == nullptr)
    {
        THROW_EXCEPTION(InternalErrorException("The current actor belongs to no actor system."));
    }
    // Nothing to make durable: the worker's round trip would cost two thread hand-offs for no
    // sync.
    if (!store->MayHaveWritesToFlush())
    {
        return;
    }
    // A flush under way (a file create's, sent right behind its commit, when the close's flush
    // comes): waiting for its end here, rather than on a worker of our own inside the store's
    // group commit, saves waking that worker, a thread hand-off on the way to the answer. Its
    // outcome is not ours to take: the store says afterwards whether a write is left that no good
    // sync holds, which covers writes that ended after it began and a sync that failed.
    std::unique_ptr<Promise<void>> promise = MakeWaiterPromise(actor->GetSelf());
    // The future must be taken before the promise is moved into the waiter list. If no flush is
    // under way, the promise is simply dropped unused.
    FutureRef<void> ended = promise->GetTypedFuture();
    bool waiting = false;
    {
        // Testing the flag and joining the list happen under one lock, and the end of a flush
        // clears the flag and takes the list under the same lock. A waiter therefore cannot join
        // just after the list was emptied and sleep on with nobody left to wake it.
        std::lock_guard lock(flushLock);
        if (flushUnderWay)
        {
            flushWaiters.emplace_back(actor->GetSelf(), std::move(promise));
            waiting = true;
        }
    }
    if (waiting)
    {
        // Awaited only after the lock is released: the flush being waited for needs flushLock to
        // end, and the thread serves other actors meanwhile.
        actor->Await(ended);
        if (!store->MayHaveWritesToFlush())
        {
            return;
        }
    }
    // A call waits for another's flush at most once. If three waiters wake and writes are still
    // unsynced, each of them may come here without queueing again.
    FlushOnWorker(*actor, *system);
}

void AsyncFlushKeyStoreWrapper::FlushOnWorker(ResumableActor& actor, ActorSystem& system)
{
    // True only for the call that raised the flag. The lock was released since Flush tested it, so
    // another call may have raised it in between; this one then still flushes, but must not clear
    // a flag or wake waiters that belong to the other flush.
    bool mine = false;
    {
        std::lock_guard lock(flushLock);
        if (!flushUnderWay)
        {
            flushUnderWay = true;
            mine = true;
        }
    }
    // Set up before the await so that it also runs when the flush throws; otherwise the flag would
    // stay raised and later callers would wait for a flush that has already ended.
    ScopedAction wakeWaiters([&] {
        if (!mine)
        {
            return;
        }
        // The waiters are moved out under the lock and woken after it is released, so no wakeup
        // runs while flushLock is held. Calls that arrive after the swap find the flag cleared and
        // do not queue.
        std::vector<std::pair<ActorRefWeak, std::unique_ptr<Promise<void>>>> woken;
        {
            std::lock_guard lock(flushLock);
            flushUnderWay = false;
            woken.swap(flushWaiters);
        }
        for (auto& [waiter, promise] : woken)
        {
            WakeWaiter(waiter, std::move(promise));
        }
    });
    // A local share for the task to capture by value; naming the member in the lambda would
    // capture the wrapper's this pointer instead and keep nothing alive.
    std::shared_ptr<PersistentKeyStore> flushed = store;
    actor.Await(CallAsync(system, [flushed] { flushed->Flush(); }));
}

std::shared_ptr<KeyComparator> AsyncFlushKeyStoreWrapper::GetComparator() const
{
    return store->GetComparator();
}

KeyStoreStats AsyncFlushKeyStoreWrapper::GetKeyStoreStats()
{
    return store->GetKeyStoreStats();
}

void AsyncFlushKeyStoreWrapper::DeleteAll()
{
    store->DeleteAll();
}

void AsyncFlushKeyStoreWrapper::Backup(const boost::filesystem::path& destination)
{
    store->Backup(destination);
}

// Asks only the wrapped store; flushUnderWay and the waiter list are not consulted here, nor in
// Close.
void AsyncFlushKeyStoreWrapper::WaitForIdle()
{
    store->WaitForIdle();
}

void AsyncFlushKeyStoreWrapper::Reconfigure(const Config::SettingList& settings)
{
    store->Reconfigure(settings);
}

PersistentKeyStore::OpenResult AsyncFlushKeyStoreWrapper::Open(const boost::filesystem::path& root,
                                                               ResourcePolicy policy)
{
    return store->Open(root, policy);
}

void AsyncFlushKeyStoreWrapper::Close()
{
    store->Close();
}

void AsyncFlushKeyStoreWrapper::SetFatalErrorHandler(const KeyStoreFatalErrorHandler& handler)
{
    store->SetFatalErrorHandler(handler);
}

boost::filesystem::path AsyncFlushKeyStoreWrapper::GetRootPath() const
{
    return store->GetRootPath();
}

// A Flush on the clone does not pass through FlushOnWorker and does not see this wrapper's flush
// state.
std::unique_ptr<PersistentKeyStore> AsyncFlushKeyStoreWrapper::CreateReadOnlyClone() const
{
    return store->CreateReadOnlyClone();
}

// The same answer that Flush relies on to return early, both on entry and after waiting.
bool AsyncFlushKeyStoreWrapper::MayHaveWritesToFlush() const
{
    return store->MayHaveWritesToFlush();
}
