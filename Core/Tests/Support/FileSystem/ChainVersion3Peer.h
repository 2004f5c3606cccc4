#pragma once

// Another node of a version-3 filespace that a chain client runs: a versioned key store of its
// own (node `nodeId`, in memory) that exchanges changes with the client's metadata store the way
// a synchroniser does, through FetchUpdates on one side and ApplyUpdates on the other. What it
// commits reaches the client only by a Push, so a test decides whether the client changed the
// same keys meanwhile (a conflict the client's strategies settle) or not.
//
//     ChainVersion3Peer peer(system, 2);
//     peer.Pull(client.GetMetadataStore());      // the peer sees the client's records
//     peer.Commit({{key, value}});               // one transaction of node 2
//     peer.Push(client.GetMetadataStore());      // the client applies it
//
// Not thread-safe: the test's thread drives it. Every call throws what the stores throw.

#include "Actors/ActorRef.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleRange.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class ActorSystem;

class ChainVersion3Peer
{
public:
    // Starts the peer's store on the system's default dispatcher. The process's key stack must
    // be the filespace's already (a started client sets it): the store writes Versions in its
    // widths.
    ChainVersion3Peer(ActorSystem& system, std::uint32_t nodeId);
    ~ChainVersion3Peer();

    ChainVersion3Peer(const ChainVersion3Peer&) = delete;
    ChainVersion3Peer& operator=(const ChainVersion3Peer&) = delete;

    // Applies every change of `store` that the peer does not hold yet; returns how many records
    // were applied.
    std::uint64_t Pull(const ActorRef& store);
    // Applies every change of the peer that `store` does not hold yet to `store`, through its
    // ApplyUpdates; returns how many records were applied.
    std::uint64_t Push(const ActorRef& store);

    // Commits the puts as one transaction of the peer's node.
    void Commit(const std::vector<std::pair<Tuple, Tuple>>& puts);

    // The peer's store, for reads.
    const ActorRef& GetStore() const { return store; }

private:
    ActorSystem& system;
    ActorRef store;
};

// The value of the key in a store that serves TupleKeyStore; none when the key has no record.
std::optional<Tuple> ReadStoreRecord(const ActorRef& store, const Tuple& key);

// Every key and value of the store in the range, in key order.
std::vector<std::pair<Tuple, Tuple>> ReadStoreRange(const ActorRef& store, const TupleRange& range);
