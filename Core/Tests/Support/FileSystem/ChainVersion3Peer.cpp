/*
 * Builds a versioned key store on an actor and copies changes between it and another store. Pull
 * and Push run the same Exchange loop with source and target swapped, and the target's own sync
 * time decides where the copying begins. Commit and the two read functions use the plain
 * TupleKeyStore calls instead. Each call waits for the actor's answer before the next step.
 */
#include "Support/FileSystem/ChainVersion3Peer.h"

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStore.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreActor.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdater.h"

#include <limits>
#include <memory>

namespace ChainVersion3PeerLocal {

constexpr std::uint64_t StopTimeoutSeconds = 30;
constexpr std::uint64_t FetchSize = 4u << 20;

// What a synchroniser does for one direction: every change of `from` after the sync time of
// `to`, in batches, each applied to `to` with the time it brings `to` up to.
std::uint64_t Exchange(const ActorRef& from, const ActorRef& to)
{
    // The target is asked, not the source, so a repeated exchange starts from what the target
    // already holds.
    VersionVector start = ExternalQuery<>::AwaitCall(0, to, &V3::KeyStoreUpdater::GetSyncTime);
    // Nothing in the loop advances `start` itself: FetchUpdates gets the addresses of both bounds,
    // and ApplyUpdates is then given the same pair.
    VersionVector end;
    std::uint64_t applied = 0;
    for (;;)
    {
        VersionVector gcTime;
        const std::unique_ptr<TupleIterator> updates =
            ExternalQuery<>::AwaitCall(0, from, &V3::KeyStoreUpdater::FetchUpdates, &start, &end,
                                       FetchSize, &gcTime, V3::FetchUpdatesOptions());
        // An empty batch ends the exchange without an ApplyUpdates call; the count of earlier
        // batches is still returned.
        if (!updates->IsValid())
        {
            return applied;
        }
        // `updates` keeps ownership; the raw pointer only has to last until the awaited call
        // returns.
        applied += ExternalQuery<>::AwaitCall(0, to, &V3::KeyStoreUpdater::ApplyUpdates,
                                              updates.get(), start, end);
        // Equal bounds leave nothing to fetch, which spares a further round.
        if (start == end)
        {
            return applied;
        }
    }
}

} // namespace ChainVersion3PeerLocal

ChainVersion3Peer::ChainVersion3Peer(ActorSystem& system, std::uint32_t nodeId)
    : system(system)
{
    V3::ConsistentKeyStoreParams consistent;
    consistent.keyStore = std::make_shared<MemKeyStore>(std::make_shared<TupleIKeyComparator>());
    consistent.isNew = true;
    V3::VersionedKeyStoreParams params;
    params.keyStore = std::make_shared<V3::ConsistentKeyStore>(std::move(consistent));
    params.nodeId = nodeId;
    // The factory refers to the local `params` and moves out of it, so it has to run once and
    // before this constructor returns.
    store = system.CreateActorOf(system.GetDefaultDispatcher(), "", [&params] {
        return V3::KeyStoreActor::Create(std::move(params));
    });
}

ChainVersion3Peer::~ChainVersion3Peer()
{
    // `system` is held by reference, so the actor system must outlive the peer.
    system.StopActor(store, ChainVersion3PeerLocal::StopTimeoutSeconds);
}

std::uint64_t ChainVersion3Peer::Pull(const ActorRef& other)
{
    return ChainVersion3PeerLocal::Exchange(other, store);
}

std::uint64_t ChainVersion3Peer::Push(const ActorRef& other)
{
    return ChainVersion3PeerLocal::Exchange(store, other);
}

void ChainVersion3Peer::Commit(const std::vector<std::pair<Tuple, Tuple>>& puts)
{
    const std::shared_ptr<TupleWriteBatch> batch =
        ExternalQuery<>::AwaitCall(0, store, &TupleKeyStore::CreateWriteBatch);
    for (const auto& [key, value] : puts)
    {
        batch->Put(key, value);
    }
    ExternalQuery<>::AwaitCall(0, store, &TupleKeyStore::Commit, batch);
}

std::vector<std::pair<Tuple, Tuple>> ReadStoreRange(const ActorRef& store, const TupleRange& range)
{
    const std::unique_ptr<TupleIterator> iterator =
        ExternalQuery<>::AwaitCall(0, store, &TupleKeyStore::GetIterator, KeyRangeQuery(range));
    std::vector<std::pair<Tuple, Tuple>> records;
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        auto& record = records.emplace_back();
        record.first.Assign(iterator->GetKey());
        record.second.Assign(iterator->GetValue());
    }
    return records;
}

std::optional<Tuple> ReadStoreRecord(const ActorRef& store, const Tuple& key)
{
    // Both ends are the same key, so the lookup counts on the range including its ends and yields
    // one record at most.
    std::vector<std::pair<Tuple, Tuple>> records = ReadStoreRange(store, TupleRange(key, key));
    if (records.empty())
    {
        return std::nullopt;
    }
    return std::move(records.front().second);
}
