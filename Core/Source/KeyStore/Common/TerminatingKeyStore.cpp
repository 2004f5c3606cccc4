/*
 * Forwards each key-store operation to an inner store from inside a guard that applies the
 * termination policy to escaping exceptions. Guarded is the single place where the guard is set
 * up, and the operations differ only in the lambda they pass to it. VisitUntilChosen is the
 * exception: it also runs the caller's code, whose errors must not count as the store's. Objects
 * handed out, such as iterators and batches, are not wrapped, so later calls on them run outside
 * the guard.
 */
#include "KeyStore/Common/TerminatingKeyStore.h"

#include <exception>

// The inner store is fixed for the wrapper's life, while the policy pointer can be exchanged later
// through SetTerminationPolicy.
TerminatingKeyStore::TerminatingKeyStore(std::shared_ptr<KeyStore> inner, TerminationPolicy* policy)
    : inner(std::move(inner))
    , policy(policy)
{}

template <typename Call>
auto TerminatingKeyStore::Guarded(Call&& call) const -> decltype(call())
{
    // The guard must be a named local declared before the call, so that it is still alive when an
    // exception unwinds through this scope. It takes the policy current at this moment, so each
    // operation sees the latest one set.
    TerminateOnError guard(policy);
    // Returning the call's result directly also works for operations that return void.
    return call();
}

MemRange TerminatingKeyStore::Get(const MemRange& key, MutableBufferBase* out,
                                  const SnapshotHandle* snapshot) const
{
    return Guarded([&] { return inner->Get(key, out, snapshot); });
}

bool TerminatingKeyStore::Exists(const MemRange& key, const SnapshotHandle* snapshot) const
{
    return Guarded([&] { return inner->Exists(key, snapshot); });
}

std::optional<MemRange> TerminatingKeyStore::TryGet(const MemRange& key, MutableBufferBase* out,
                                                    const SnapshotHandle* snapshot) const
{
    // Only an exception concerns the guard; an empty optional is an ordinary result and passes
    // through.
    return Guarded([&] { return inner->TryGet(key, out, snapshot); });
}

void TerminatingKeyStore::Put(const MemRange& key, const MemRange& value)
{
    Guarded([&] { inner->Put(key, value); });
}

void TerminatingKeyStore::Delete(const MemRange& key)
{
    Guarded([&] { inner->Delete(key); });
}

std::shared_ptr<WriteBatch> TerminatingKeyStore::CreateWriteBatch()
{
    return Guarded([&] { return inner->CreateWriteBatch(); });
}

void TerminatingKeyStore::CommitWrites(const std::shared_ptr<WriteBatch>& batch)
{
    Guarded([&] { inner->CommitWrites(batch); });
}

std::unique_ptr<KeyStoreIterator> TerminatingKeyStore::GetIterator(const KeyRange& range,
                                                                   const SnapshotHandle* snapshot)
{
    // The guard covers creating the iterator, not the steps the caller takes with it afterwards.
    return Guarded([&] { return inner->GetIterator(range, snapshot); });
}

std::unique_ptr<KeyStoreReverseIterator>
TerminatingKeyStore::GetReverseIterator(const KeyRange& range, const SnapshotHandle* snapshot)
{
    return Guarded([&] { return inner->GetReverseIterator(range, snapshot); });
}

bool TerminatingKeyStore::VisitUntilChosen(const MemRange& begin, const MemRange& end,
                                           const RecordChooser& choose,
                                           const SnapshotHandle* snapshot)
{
    // The caller's failure is not the store's: it leaves the guard before it is thrown on.
    std::exception_ptr callerError;
    const bool chosen = Guarded([&] {
        return inner->VisitUntilChosen(
            begin, end,
            [&](const MemRange& key, const MemRange& value) {
                // Nothing thrown by the caller's chooser may travel through the inner store and
                // the guard, where it would look like a store failure and could end the process.
                try
                {
                    return choose(key, value);
                }
                catch (...)
                {
                    callerError = std::current_exception();
                    // Claims the record as chosen so that the inner store ends its visit. The true
                    // that results is never returned, because the kept error is thrown first.
                    return true;
                }
            },
            snapshot);
    });
    // Guarded has returned by now and its guard is gone, so the caller's own exception reaches it
    // under any policy. An exception from the inner store itself has already left through the
    // guard.
    if (callerError)
    {
        std::rethrow_exception(callerError);
    }
    return chosen;
}

std::unique_ptr<SnapshotHandle> TerminatingKeyStore::CreateSnapshot()
{
    return Guarded([&] { return inner->CreateSnapshot(); });
}

KeyStoreCounters TerminatingKeyStore::GetStats() const
{
    return Guarded([&] { return inner->GetStats(); });
}

void TerminatingKeyStore::ReleaseSnapshot(std::unique_ptr<SnapshotHandle> snapshot)
{
    // The lambda captures by reference, so the move passes ownership straight from this parameter
    // to the inner store, which is the one that created the handle.
    Guarded([&] { inner->ReleaseSnapshot(std::move(snapshot)); });
}

void TerminatingKeyStore::Flush()
{
    Guarded([&] { inner->Flush(); });
}

std::shared_ptr<KeyComparator> TerminatingKeyStore::GetComparator() const
{
    return Guarded([&] { return inner->GetComparator(); });
}

KeyStoreStats TerminatingKeyStore::GetKeyStoreStats()
{
    return Guarded([&] { return inner->GetKeyStoreStats(); });
}

void TerminatingKeyStore::DeleteAll()
{
    Guarded([&] { inner->DeleteAll(); });
}

void TerminatingKeyStore::Backup(const boost::filesystem::path& destination)
{
    Guarded([&] { inner->Backup(destination); });
}

void TerminatingKeyStore::WaitForIdle()
{
    Guarded([&] { inner->WaitForIdle(); });
}

void TerminatingKeyStore::Reconfigure(const Config::SettingList& settings)
{
    Guarded([&] { inner->Reconfigure(settings); });
}
