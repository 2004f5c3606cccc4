#include "Actors/CallActor.h"
#include "Actors/TurnEndingSend.h"
#include "FileSystem/Client/FileSystemActor.h"

#include <chrono>
#include <utility>

// The actor is the key store and the procedure host of its own metadata managers: each of their
// reads and writes becomes a call on the metadata store, awaited on the actor's fiber. The key
// store's calls go at priority 0 whatever the actor is serving, so that a data call at a higher
// priority never lifts the metadata traffic it causes above the store's other work.

std::shared_ptr<TupleWriteBatch> FileSystemActor::CreateWriteBatch() const
{
    // A store that cannot serve fails the call that asks for its factory, and is asked again
    // next time; its reads and commits fail as before.
    return writeBatches.Make(
        [this] { return CallActor(0, metaStore, &TupleKeyStore::GetWriteBatchFactory); },
        [this] { return CallActor(0, metaStore, &TupleKeyStore::CreateWriteBatch); });
}

void FileSystemActor::Commit(std::shared_ptr<TupleWriteBatch> batch)
{
    if (!std::exchange(syncAfterNextCommit, false))
    {
        CallActor(0, metaStore, &TupleKeyStore::Commit, std::move(batch));
        return;
    }
    // Both at priority 0, so that the store serves them in the order sent. The flush's answer
    // is not awaited: the close's flush is the one that makes the create durable.
    auto committed =
        CallMethodAsyncBeforeAwait(*this, 0, metaStore, &TupleKeyStore::Commit, std::move(batch));
    {
        const TurnEndingSend parksNext;
        CallMethodAsyncBeforeAwait(*this, 0, metaStore, &TupleKeyStore::Flush);
    }
    Await(committed);
}

namespace FileSystemActorRolesLocal {

// A snapshot actor reads its snapshot's view, whatever the manager asked for.
KeyRangeQuery AtSnapshot(const KeyRangeQuery& query, std::uint32_t snapshotId)
{
    KeyRangeQuery request = query;
    request.snapshotId = snapshotId;
    request.startTime = std::chrono::steady_clock::now();
    return request;
}

} // namespace FileSystemActorRolesLocal

std::unique_ptr<TupleIterator> FileSystemActor::GetIterator(const KeyRangeQuery& query) const
{
    return CallActor(0, metaStore, &TupleKeyStore::GetIterator,
                     FileSystemActorRolesLocal::AtSnapshot(query, snapshotId));
}

std::optional<KeyValue> FileSystemActor::GetFirstRecord(const KeyRangeQuery& query) const
{
    return CallActor(0, metaStore, &TupleKeyStore::GetFirstRecord,
                     FileSystemActorRolesLocal::AtSnapshot(query, snapshotId));
}

void FileSystemActor::Flush()
{
    CallActor(0, metaStore, &TupleKeyStore::Flush);
}

MetaStoreProcResult FileSystemActor::InvokeProc(const ProcParams& procedure)
{
    return CallActor(GetCurrentPriority(), metaStore, &MetaStoreBase::InvokeProc, procedure);
}
